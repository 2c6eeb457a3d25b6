// Runs one conversion in a process of its own, so that a library that kills
// its process takes only this one down:
//   workflow_child make GRAPH PATH [OPTIONS]   GRAPH (lavfi) into PATH
//   workflow_child raw INPUT OUTPUT OPTIONS    one task with these output options
//   workflow_child pass 1|2|12 INPUT [SHAKINESS ACCURACY SMOOTHING]
//                                              stabiliser passes (default settings)
// Exit status: 0 the run finished, 3 it ended with an error, 4 its set-up
// failed (the message on stdout), 2 usage.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "component/encoder.h"
#include "runtime/library_setup.h"
#include "runtime/main_thread.h"
#include "workflow/stab_passes.h"

namespace {

using namespace steadify;

int Run(TFFEncoder& encoder) {
  TTerminateInfo task_end;
  encoder.OnTerminate.Set([&](TCustomEncoder*, const TTerminateInfo& info) {
    if (info.TaskIndex >= 0) task_end = info;
  });
  encoder.Start(0);
  if (task_end.Exception) {
    std::printf("%s\n", task_end.ExceptionMsg.c_str());
    return 3;
  }
  return task_end.Finished ? 0 : 3;
}

int SetUpFailed(const std::string& message) {
  std::printf("%s\n", message.c_str());
  return 4;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: workflow_child make|raw|pass ...\n");
    return 2;
  }
  try {
    EnsureLibrariesLoaded();
    TFFEncoder encoder;
    const std::string mode = argv[1];
    if (mode == "make") {
      const int task = encoder.AddTask(argv[2], "-f lavfi");
      if (task < 0) return SetUpFailed(encoder.LastErrMsg());
      if (encoder.SetOutput(task, argv[3], argc > 4 ? argv[4] : "") < 0) return SetUpFailed(encoder.LastErrMsg());
      return Run(encoder);
    }
    if (mode == "raw" && argc == 5) {
      const int task = encoder.AddTask(argv[2]);
      if (task < 0) return SetUpFailed(encoder.LastErrMsg());
      if (encoder.SetOutput(task, argv[3], argv[4]) < 0) return SetUpFailed(encoder.LastErrMsg());
      return Run(encoder);
    }
    if (mode == "pass") {
      TStabSettings settings;
      if (argc == 7) {
        settings.shakiness = std::atoi(argv[4]);
        settings.accuracy = std::atoi(argv[5]);
        settings.smoothing = std::atoi(argv[6]);
      }
      const TStabFileNames names = StabFileNames(argv[3]);
      // "12": both passes, the second only when the first finished.
      for (const char* p = argv[2]; *p != '\0'; ++p) {
        const TStabPass pass = *p == '1' ? TStabPass::Analyse : TStabPass::Process;
        const TPassSetupResult setup = AddStabPass(encoder, pass, names, settings);
        if (!setup) return SetUpFailed(setup.message);
        const int status = Run(encoder);
        encoder.ClearTasks();
        if (status != 0) return status;
      }
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "workflow_child: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: workflow_child make|raw|pass ...\n");
  return 2;
}
