/*
 * Turns pictures into packed RGB and back with the scaler, and keeps a bitmap of the same size for
 * handlers to paint on. PictureToRGB must succeed first: it sizes the bitmap, fills the RGB buffer
 * and sets has_picture_, which the other conversions assert. An edit then travels from the bitmap
 * through BitmapToRGB into the buffer and through RGBToPicture into the picture. SetBitsPixel
 * changes the layout of both sides and drops the current picture, so the sequence has to start
 * again.
 */
#include "engine/hooks/format_converter.h"

#include <cassert>
#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "options/diag.h"
#include "runtime/ffapi.h"

namespace steadify {

// An unchanged size keeps the pixels as they are; a new one reallocates and zeroes them through
// Reshape.
void TBitmap::SetSize(int width, int height) {
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  Reshape();
}

void TBitmap::SetBitsPixel(int bits) {
  if (bits == bits_pixel_) return;
  bits_pixel_ = bits;
  Reshape();
}

void TBitmap::Reshape() {
  // Rounds the row up to a multiple of 4: five 24-bit pixels take 15 bytes, and (15 + 3) & ~3
  // gives 16.
  stride_ = (RowBytes() + 3) & ~3;
  pixels_.assign(static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height_), 0);
}

TFormatConverter::TFormatConverter() { bitmap_.SetBitsPixel(bits_pixel_); }

bool TFormatConverter::ValidBitsPixel(int bits) { return PixelFormatOf(bits) != AV_PIX_FMT_NONE; }

AVPixelFormat TFormatConverter::PixelFormatOf(int bits) {
  switch (bits) {
    case 8: return AV_PIX_FMT_BGR8;
    case 15: return AV_PIX_FMT_BGR555LE;
    case 16: return AV_PIX_FMT_BGR565LE;
    case 24: return AV_PIX_FMT_BGR24;
    case 32: return AV_PIX_FMT_BGRA;
    default: return AV_PIX_FMT_NONE;
  }
}

void TFormatConverter::SetBitsPixel(int bits) {
  const AVPixelFormat fmt = PixelFormatOf(bits);
  // Thrown before a member changes, so a refused value leaves the converter as it was.
  if (fmt == AV_PIX_FMT_NONE) throw std::invalid_argument(FormatText("Invalid BitsPixel %d", bits));
  bits_pixel_ = bits;
  rgb_fmt_ = fmt;
  bitmap_.SetBitsPixel(bits);
  has_picture_ = false;
}

bool TFormatConverter::PictureToRGB(const std::uint8_t* const data[4], const int linesize[4], int width, int height,
                                    AVPixelFormat pix_fmt, bool copy_to_bitmap) {
  // Cleared first, so that each failing return below leaves no current picture.
  has_picture_ = false;
  bitmap_.SetSize(width, height);
  const int size = ff::av_image_get_buffer_size(rgb_fmt_, width, height, 1);
  if (size < 0) {
    last_error_ = "Cannot initialize the toRGB conversion context";
    return false;
  }
  // The buffer only grows: after a 1920x1080 picture at 32 bits (8294400 bytes), a 1280x720 one
  // (3686400 bytes) reuses it.
  if (size > rgb_buf_size_) {
    rgb_buf_.reset(static_cast<std::uint8_t*>(ff::av_malloc(static_cast<std::size_t>(size))));
    // A failed allocation records size 0, so the next picture tries again instead of using a null
    // buffer.
    rgb_buf_size_ = rgb_buf_ ? size : 0;
    if (!rgb_buf_) {
      last_error_ = "Cannot initialize the toRGB conversion context";
      return false;
    }
  }
  // The scaler aborts on formats it cannot read (hardware surfaces, none).
  if (ff::sws_isSupportedInput(pix_fmt) <= 0) to_rgb_.reset();
  else to_rgb_.reset(ff::sws_getCachedContext(to_rgb_.release(), width, height, pix_fmt, width, height, rgb_fmt_,
                                         SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!to_rgb_) {
    last_error_ = "Cannot initialize the toRGB conversion context";
    return false;
  }
  // Sets the plane pointers and line sizes for this picture. The alignment of 1 must match the
  // size computed above, or the rows could run past the buffer.
  if (ff::av_image_fill_arrays(rgb_data_, rgb_linesize_, rgb_buf_.get(), rgb_fmt_, width, height, 1) < 0) {
    last_error_ = "Cannot initialize the toRGB conversion context";
    return false;
  }
  ff::sws_scale(to_rgb_.get(), data, linesize, 0, height, rgb_data_, rgb_linesize_);
  rgb_width_ = width;
  rgb_height_ = height;
  has_picture_ = true;
  if (copy_to_bitmap) RGBToBitmap();
  return true;
}

// Copies row by row because the buffer's rows are unpadded while the bitmap's are padded to 4
// bytes. The formats are packed, so plane 0 holds the whole picture.
void TFormatConverter::RGBToBitmap() {
  assert(has_picture_);
  const auto row = static_cast<std::size_t>(bitmap_.RowBytes());
  for (int y = 0; y < rgb_height_; ++y) {
    std::memcpy(bitmap_.ScanLine(y), rgb_data_[0] + static_cast<std::ptrdiff_t>(y) * rgb_linesize_[0], row);
  }
}

void TFormatConverter::BitmapToRGB() {
  assert(has_picture_);
  const auto row = static_cast<std::size_t>(bitmap_.RowBytes());
  for (int y = 0; y < rgb_height_; ++y) {
    std::memcpy(rgb_data_[0] + static_cast<std::ptrdiff_t>(y) * rgb_linesize_[0], bitmap_.ScanLine(y), row);
  }
}

bool TFormatConverter::RGBToPicture(std::uint8_t* const data[4], const int linesize[4], int width, int height,
                                    AVPixelFormat pix_fmt) {
  assert(has_picture_);
  // sws_getCachedContext keeps the context when the parameters match and otherwise frees it and
  // makes another. The holder therefore releases it first and takes back the result, which avoids
  // freeing it twice.
  if (ff::sws_isSupportedOutput(pix_fmt) <= 0) from_rgb_.reset();
  else from_rgb_.reset(ff::sws_getCachedContext(from_rgb_.release(), rgb_width_, rgb_height_, rgb_fmt_, width, height,
                                           pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!from_rgb_) {
    last_error_ = "Cannot initialize the fromRGB conversion context";
    return false;
  }
  const std::uint8_t* const src[4] = {rgb_data_[0], rgb_data_[1], rgb_data_[2], rgb_data_[3]};
  ff::sws_scale(from_rgb_.get(), src, rgb_linesize_, 0, rgb_height_, data, linesize);
  return true;
}

}  // namespace steadify
