/*
 * Converts between PNG or JPEG file bytes and tightly packed 8-bit RGBA pixels, and scales such
 * pixels. decode picks a decoder from the leading bytes; the encoders first check that the pixel
 * buffer matches its dimensions. Each codec function sets up an error sink and a cleanup guard,
 * arms setjmp, then makes the library calls in the order they require. A library error goes to
 * png_failed or jpeg_failed, which stores the text and jumps back to that setjmp, where it becomes
 * a failed Result. The guards release the library's structures as the function returns.
 */
#include "cli/src/util/image.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// jpeglib.h needs the standard C declarations before it.
#include <jpeglib.h>
#include <png.h>

#include <fmt/format.h>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>

namespace corvane::image {
namespace {

// The libraries report errors through longjmp: every function that calls
// setjmp keeps its C++ objects alive across the jump (they are declared
// before the setjmp in the same frame), and the callbacks that jump hold no
// C++ objects of their own.

constexpr std::size_t kMessageSize = 256;

// Both sizes come from 32-bit fields, so the 64-bit product cannot wrap. 16384x16384 is exactly
// 2^28 pixels and passes; 16385x16384 is refused.
Result<void> check_size(std::uint64_t width, std::uint64_t height) {
  if (width * height > kMaxPixels) return fail(fmt::format("Image too large: {}x{}", width, height));
  return {};
}

// --- PNG ---

struct PngInput {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  // Read position. png_take keeps it at or below size, so size - at cannot wrap.
  std::size_t at = 0;
};

struct PngMessage {
  char text[kMessageSize] = {};
};

// libpng requires that its error handler does not return, hence the jump. The text is copied first
// because it may sit in a frame the jump discards; snprintf cuts it to 255 characters and a
// terminator.
void png_failed(png_structp png, png_const_charp message) {
  auto* out = static_cast<PngMessage*>(png_get_error_ptr(png));
  std::snprintf(out->text, sizeof out->text, "%s", message);
  png_longjmp(png, 1);
}

// An empty handler keeps libpng from printing warnings to stderr; decoding goes on.
void png_warned(png_structp, png_const_charp) {}

void png_take(png_structp png, png_bytep out, std::size_t length) {
  auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
  // png_error does not return, so the copy runs only when enough bytes remain. With size 100 and
  // at 96, a request for 8 fails because 4 < 8.
  if (input->size - input->at < length) png_error(png, "Unexpected end of PNG data");
  std::memcpy(out, input->data + input->at, length);
  input->at += length;
}

struct PngReadGuard {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Also covers the early returns: libpng accepts a null png here, and info is passed only once it
  // exists.
  ~PngReadGuard() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

Result<Rgba> decode_png(std::string_view bytes) {
  // message and input are declared before reader, so they are destroyed after the libpng
  // structures that point to them.
  PngMessage message;
  PngInput input{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
  PngReadGuard reader;
  Rgba image;
  std::vector<png_bytep> rows;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, png_failed, png_warned);
  if (!reader.png) return fail("Failed to create the PNG reader");
  reader.info = png_create_info_struct(reader.png);
  if (!reader.info) return fail("Failed to create the PNG reader");
  png_structp png = reader.png;
  png_infop info = reader.info;
  // Yields 0 on the direct pass and nonzero when png_failed jumps back. It has to be armed before
  // the calls below, which can raise errors.
  if (setjmp(png_jmpbuf(png))) return fail(message.text);

  png_set_read_fn(png, &input, png_take);
  // Only the chunks the pixels need are read (IHDR, PLTE, tRNS, IDAT, IEND):
  // the others are skipped unread, so a text or palette chunk that claims
  // gigabytes allocates nothing.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  // Has to come before the resize below: at the limit the pixels already take 2^28 * 4 bytes, 1
  // GiB.
  if (auto fits = check_size(width, height); !fits) return fail(std::move(fits.error()));
  const int colour = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  // These steps bring each colour type to four 8-bit channels. Opaque filler is added only when
  // neither the colour type nor a tRNS chunk supplies alpha: plain RGB gets 3 + 1 bytes, while a
  // palette with tRNS gets its fourth byte from the chunk.
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (transparency) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_scale_16(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (!(colour & PNG_COLOR_MASK_ALPHA) && !transparency) png_set_filler(png, 0xff, PNG_FILLER_AFTER);
  // Requested before png_read_update_info so that png_read_image runs all the passes of an
  // interlaced file.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // libpng writes this many bytes through each row pointer, so a larger value would run past the
  // row. A width of 10 must give 40.
  if (png_get_rowbytes(png, info) != std::size_t(width) * 4) return fail("Unexpected PNG row layout");

  image.width = width;
  image.height = height;
  image.pixels.resize(std::size_t(width) * height * 4);
  rows.resize(height);
  // The rows point straight into pixels, which must not be resized from here on.
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = image.pixels.data() + std::size_t(y) * width * 4;
  png_read_image(png, rows.data());
  return image;
}

struct PngOutput {
  std::string* bytes = nullptr;
  bool out_of_memory = false;
};

void png_put(png_structp png, png_bytep data, std::size_t length) {
  auto* output = static_cast<PngOutput*>(png_get_io_ptr(png));
  try {
    output->bytes->append(reinterpret_cast<const char*>(data), length);
  } catch (const std::bad_alloc&) {
    // Only a flag is set here; png_error is called after the handler has ended, because its
    // longjmp must not leave a catch block with the exception still live.
    output->out_of_memory = true;
  }
  if (output->out_of_memory) png_error(png, "Out of memory");
}

// Nothing is buffered, but the function must exist: given a null flush, libpng falls back to its
// own, which treats the I/O pointer as a FILE*.
void png_flush(png_structp) {}

struct PngWriteGuard {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWriteGuard() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// --- JPEG ---

struct JpegErrors {
  // Has to stay the first member: libjpeg keeps a pointer to it, and jpeg_failed casts that
  // pointer back to JpegErrors.
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
  char text[JMSG_LENGTH_MAX] = {};
};

// error_exit must not return either. The message is formatted before the jump, while info still
// holds the error's code and parameters.
void jpeg_failed(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->text);
  std::longjmp(errors->jump, 1);
}

// Replaces the handler that prints warnings and traces. Damage that libjpeg reports only as a
// warning does not fail the decode.
void jpeg_quiet(j_common_ptr, int) {}

// Destroying a structure that was never created is harmless: it is zeroed.
struct JpegGuard {
  jpeg_decompress_struct* info;
  ~JpegGuard() { jpeg_destroy_decompress(info); }
};

Result<Rgba> decode_jpeg(std::string_view bytes) {
  jpeg_decompress_struct info{};
  JpegErrors errors;
  JpegGuard guard{&info};
  Rgba image;
  // The error manager is installed before jpeg_create_decompress, which can already report errors
  // and keeps this pointer when it clears the structure.
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpeg_failed;
  errors.manager.emit_message = jpeg_quiet;
  if (setjmp(errors.jump)) return fail(errors.text);

  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  if (auto fits = check_size(info.image_width, info.image_height); !fits) return fail(std::move(fits.error()));
  // Set after jpeg_read_header, which picks its own default output space. This libjpeg-turbo
  // format writes four bytes a pixel with alpha 255, so the rows fit Rgba directly.
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  image.width = info.output_width;
  image.height = info.output_height;
  image.pixels.resize(std::size_t(image.width) * image.height * 4);
  // jpeg_read_scanlines advances output_scanline, which both ends the loop and selects the
  // destination row.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = image.pixels.data() + std::size_t(info.output_scanline) * image.width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  return image;
}

struct JpegWriteGuard {
  jpeg_compress_struct* info;
  unsigned char* buffer = nullptr;
  ~JpegWriteGuard() {
    jpeg_destroy_compress(info);
    std::free(buffer);
  }
};

// substr clamps to the text's length, so input shorter than the prefix compares unequal instead of
// being read past its end.
bool starts_with(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

}  // namespace

Result<Rgba> decode(std::string_view bytes) {
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return decode_png(bytes);
  if (starts_with(bytes, "\xff\xd8\xff")) return decode_jpeg(bytes);
  return fail("Unsupported image format");
}

Result<std::string> encode_png(const Rgba& image) {
  if (image.pixels.size() != std::size_t(image.width) * image.height * 4)
    return fail("Image buffer does not match its size");
  PngMessage message;
  std::string bytes;
  PngOutput output{&bytes};
  PngWriteGuard writer;
  std::vector<png_bytep> rows(image.height);
  // The cast only satisfies libpng's signature; writing leaves the source pixels unchanged. The
  // rows are built before setjmp, so the jump skips no destructor.
  for (std::uint32_t y = 0; y < image.height; ++y)
    rows[y] = const_cast<png_bytep>(image.pixels.data() + std::size_t(y) * image.width * 4);
  writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, png_failed, png_warned);
  if (!writer.png) return fail("Failed to create the PNG writer");
  writer.info = png_create_info_struct(writer.png);
  if (!writer.info) return fail("Failed to create the PNG writer");
  png_structp png = writer.png;
  png_infop info = writer.info;
  if (setjmp(png_jmpbuf(png))) return fail(message.text);

  png_set_write_fn(png, &output, png_put, png_flush);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  // Writes the closing chunk; until then bytes is not a complete PNG.
  png_write_end(png, nullptr);
  return bytes;
}

Result<std::string> encode_jpeg(const Rgba& image, int quality) {
  if (image.pixels.size() != std::size_t(image.width) * image.height * 4)
    return fail("Image buffer does not match its size");
  jpeg_compress_struct info{};
  JpegErrors errors;
  JpegWriteGuard guard{&info};
  unsigned long size = 0;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpeg_failed;
  errors.manager.emit_message = jpeg_quiet;
  if (setjmp(errors.jump)) return fail(errors.text);

  jpeg_create_compress(&info);
  // libjpeg allocates this buffer with malloc and leaves it to the caller, hence std::free in the
  // guard. The pointer and size are final only after jpeg_finish_compress.
  jpeg_mem_dest(&info, &guard.buffer, &size);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = 4;
  info.in_color_space = JCS_EXT_RGBA;
  // The order matters: the defaults depend on in_color_space and reset the quantisation tables, so
  // the quality has to follow them. A quality of 150 becomes 100, and -5 becomes 0.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality < 0 ? 0 : quality > 100 ? 100 : quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + std::size_t(info.next_scanline) * image.width * 4);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  return std::string(reinterpret_cast<const char*>(guard.buffer), size);
}

Rgba resize(const Rgba& image, std::uint32_t width, std::uint32_t height) {
  // A zero dimension is raised to 1, so a request for 0x20 gives 1x20.
  Rgba scaled{width < 1 ? 1 : width, height < 1 ? 1 : height, {}};
  scaled.pixels.resize(std::size_t(scaled.width) * scaled.height * 4);
  // When the source is empty or its buffer does not match its size, the result keeps its zeroed
  // pixels, which are transparent black. Channel 3 is named as alpha, so colours are weighted by
  // it and hidden colours do not bleed into visible edges.
  if (image.width > 0 && image.height > 0 && image.pixels.size() == std::size_t(image.width) * image.height * 4)
    stbir_resize_uint8_generic(image.pixels.data(), int(image.width), int(image.height), 0, scaled.pixels.data(),
                               int(scaled.width), int(scaled.height), 0, 4, 3, 0, STBIR_EDGE_CLAMP,
                               STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr);
  return scaled;
}

}  // namespace corvane::image
