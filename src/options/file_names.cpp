/*
 * Passes file names to and from the libraries unchanged and derives an image codec from a file
 * name's extension. GuessImageCodec scans a constant table from top to bottom and returns the id
 * of the first match; no state is kept between calls.
 */
#include "options/file_names.h"

#include <iterator>

#include "options/diag.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace steadify {
namespace {

struct ImageExtension {
  const char* ext;
  AVCodecID id;
};

// Extensions are written without the dot and each appears once, so the order of rows does not
// affect the result. Several may share one codec, as "tif" and "tiff" do.
constexpr ImageExtension kImageExtensions[] = {
    {"jpeg", AV_CODEC_ID_MJPEG},       {"jpg", AV_CODEC_ID_MJPEG},        {"jps", AV_CODEC_ID_MJPEG},
    {"mpo", AV_CODEC_ID_MJPEG},        {"ljpg", AV_CODEC_ID_LJPEG},       {"jls", AV_CODEC_ID_JPEGLS},
    {"png", AV_CODEC_ID_PNG},          {"pns", AV_CODEC_ID_PNG},          {"mng", AV_CODEC_ID_PNG},
    {"ppm", AV_CODEC_ID_PPM},          {"pnm", AV_CODEC_ID_PPM},          {"pgm", AV_CODEC_ID_PGM},
    {"pgmyuv", AV_CODEC_ID_PGMYUV},    {"pbm", AV_CODEC_ID_PBM},          {"pam", AV_CODEC_ID_PAM},
    {"pix", AV_CODEC_ID_ALIAS_PIX},    {"dds", AV_CODEC_ID_DDS},          {"mpg1-img", AV_CODEC_ID_MPEG1VIDEO},
    {"mpg2-img", AV_CODEC_ID_MPEG2VIDEO}, {"mpg4-img", AV_CODEC_ID_MPEG4}, {"ffv1-img", AV_CODEC_ID_FFV1},
    {"y", AV_CODEC_ID_RAWVIDEO},       {"raw", AV_CODEC_ID_RAWVIDEO},     {"bmp", AV_CODEC_ID_BMP},
    {"tga", AV_CODEC_ID_TARGA},        {"tiff", AV_CODEC_ID_TIFF},        {"tif", AV_CODEC_ID_TIFF},
    {"sgi", AV_CODEC_ID_SGI},          {"ptx", AV_CODEC_ID_PTX},          {"pcx", AV_CODEC_ID_PCX},
    {"pic", AV_CODEC_ID_PICTOR},       {"pct", AV_CODEC_ID_PICTOR},       {"pict", AV_CODEC_ID_PICTOR},
    {"sun", AV_CODEC_ID_SUNRAST},      {"ras", AV_CODEC_ID_SUNRAST},      {"rs", AV_CODEC_ID_SUNRAST},
    {"im1", AV_CODEC_ID_SUNRAST},      {"im8", AV_CODEC_ID_SUNRAST},      {"im24", AV_CODEC_ID_SUNRAST},
    {"im32", AV_CODEC_ID_SUNRAST},     {"sunras", AV_CODEC_ID_SUNRAST},   {"svg", AV_CODEC_ID_SVG},
    {"svgz", AV_CODEC_ID_SVG},         {"j2c", AV_CODEC_ID_JPEG2000},     {"jp2", AV_CODEC_ID_JPEG2000},
    {"jpc", AV_CODEC_ID_JPEG2000},     {"j2k", AV_CODEC_ID_JPEG2000},     {"dpx", AV_CODEC_ID_DPX},
    {"exr", AV_CODEC_ID_EXR},          {"yuv10", AV_CODEC_ID_RAWVIDEO},   {"webp", AV_CODEC_ID_WEBP},
    {"xbm", AV_CODEC_ID_XBM},          {"xface", AV_CODEC_ID_XFACE},      {"xwd", AV_CODEC_ID_XWD},
};
// Adding or removing a row must change this count too, or the build stops.
static_assert(std::size(kImageExtensions) == 54);

}  // namespace

std::string LibraryFileName(std::string_view FileName) { return std::string(FileName); }

std::string FileNameFromLibrary(std::string_view Name) { return std::string(Name); }

int GuessImageCodec(std::string_view Name) {
  // The last dot counts: "a.b.PNG" yields "PNG" and matches the "png" row. A dot in a directory
  // name, as in "dir.png/file", yields "png/file", which matches nothing.
  const std::size_t dot = Name.rfind('.');
  if (dot == std::string_view::npos) return 0;
  const std::string_view ext = Name.substr(dot + 1);
  for (const ImageExtension& row : kImageExtensions) {
    // The whole extension must match, so "jpg2" is not taken for "jpg", and the empty one of
    // "name." finds no row.
    if (EqualsIgnoreCase(row.ext, ext)) return row.id;
  }
  // Zero is AV_CODEC_ID_NONE, so it cannot be confused with a row's id.
  return 0;
}

}  // namespace steadify
