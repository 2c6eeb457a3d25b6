/*
 * Holds the settings the components share and forwards the floating-point calls to the free
 * functions of the same names.
 */
#include "runtime/base_component.h"

#include "runtime/fpu.h"

namespace steadify {

TFFBaseComponent::TFFBaseComponent() : FVersion("7.7"), FReadTimeout(30000), FWriteTimeout(30000) {}

TFFBaseComponent::~TFFBaseComponent() = default;

void TFFBaseComponent::SetReadTimeout(int value) { FReadTimeout = value; }

void TFFBaseComponent::SetWriteTimeout(int value) { FWriteTimeout = value; }

std::string TFFBaseComponent::ClassName() const { return "TFFBaseComponent"; }

// The namespace qualifier is needed: the bare name would find this member and recurse without end.
void TFFBaseComponent::DisableFPUExceptions() { steadify::DisableFPUExceptions(); }

void TFFBaseComponent::RestoreFPUExceptions() { steadify::RestoreFPUExceptions(); }

bool TFFBaseComponent::FPUExceptionsDisabled() { return steadify::FPUExceptionsDisabled(); }

}  // namespace steadify
