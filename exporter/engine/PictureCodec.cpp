// The default picture codec: PNG through libpng's simplified interface, JPEG through libjpeg,
// GIF through giflib (with a fixed colour cube, which keeps encoding fast and deterministic),
// and bitmaps and icons through small readers and writers of our own, whose formats are a
// header in front of plain pixels. Every reader checks sizes against the data and the limits
// before it allocates pixels.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

#include "ExportPicture.h"
#include "StrUtil.h"

namespace {

// Reads four bytes little-endian with no bounds check, so every caller must first make sure that
// `at + 4` lies within `b`.
std::uint32_t Le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
// Two-byte counterpart of Le32, with the same rule that the caller checks bounds; some callers
// cast the result to std::int16_t to get signed fields.
std::uint16_t Le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
// Three bytes blue, green, red as 0x00RRGGBB.
std::uint32_t Bgr(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16;
}
// Writes the lowest byte first, so PutLe32(out, 54) appends 0x36 0x00 0x00 0x00.
void PutLe32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutLe16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

// Rejects sizes of zero or less before the limits are checked, and multiplies in 64 bits so that
// two 32-bit sides such as 70000 x 70000 cannot overflow before the comparison with MaxPixels.
bool CheckSize(std::int64_t w, std::int64_t h, const TPictureLimits& limits, std::string& error) {
  if (w <= 0 || h <= 0) {
    error = "picture has no pixels";
    return false;
  }
  if (w > limits.MaxSide || h > limits.MaxSide || w * h > limits.MaxPixels) {
    error = "picture of " + std::to_string(w) + " x " + std::to_string(h) + " pixels is too large";
    return false;
  }
  return true;
}

// A device-independent bitmap: the info header at `at`, pixels at `pixels` (or right after
// the colour table when `pixels` is 0). Icons hold such bitmaps at double height, the lower
// half being the transparency mask.
bool DecodeDib(std::string_view b, std::size_t at, std::size_t pixels, bool icon, const TPictureLimits& limits,
               TRasterImage& out, std::string& error) {
  // Twelve bytes is the shortest info header, the core form, so the size field and the fields
  // common to both forms can be read safely.
  if (b.size() < at + 12) {
    error = "bitmap header is cut short";
    return false;
  }
  const std::uint32_t header = Le32(b, at);
  std::int64_t w, h;
  int bpp;
  std::uint32_t compression = 0, colours = 0;
  std::size_t entry = 4;
  // The 12-byte core header holds 16-bit sizes and 3-byte colour entries, while headers of 40
  // bytes or more hold signed 32-bit sizes and 4-byte entries; compression and colour count exist
  // only in the longer form.
  if (header == 12) {
    w = Le16(b, at + 4);
    h = static_cast<std::int16_t>(Le16(b, at + 6));
    bpp = Le16(b, at + 10);
    entry = 3;
  } else if (header >= 40 && b.size() >= at + 40) {
    w = static_cast<std::int32_t>(Le32(b, at + 4));
    h = static_cast<std::int32_t>(Le32(b, at + 8));
    bpp = Le16(b, at + 14);
    compression = Le32(b, at + 16);
    colours = Le32(b, at + 32);
  } else {
    error = "bitmap header is malformed";
    return false;
  }
  // A negative height marks rows stored from the top; the sign is dropped here and `top_down`
  // keeps it for row addressing.
  const bool top_down = h < 0;
  if (top_down) h = -h;
  // Icon bitmaps declare the colour rows and the mask rows together, so halving leaves only the
  // visible height.
  if (icon) h /= 2;
  if (!CheckSize(w, h, limits, error)) return false;
  // Bit-field compression (3) is accepted only at 32 bits, and its masks are ignored; the bytes
  // are always read as blue, green, red, alpha.
  if (!(compression == 0 || (compression == 3 && bpp == 32))) {
    error = "compressed bitmaps are not supported";
    return false;
  }
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) {
    error = "bitmap of " + std::to_string(bpp) + " bits per pixel is not supported";
    return false;
  }
  std::vector<std::uint32_t> palette;
  // A 40-byte header with bit-field compression is followed by three 4-byte masks, so the colour
  // table starts 12 bytes later.
  const std::size_t table = at + header + (compression == 3 && header == 40 ? 12 : 0);
  if (bpp <= 8) {
    // A colour count of 0 means the full table for the depth, for example 16 entries at 4 bits;
    // more than 256 entries, or a table that runs past the data, is refused.
    const std::size_t n = colours ? colours : (1u << bpp);
    if (n > 256 || table + n * entry > b.size()) {
      error = "bitmap colour table is malformed";
      return false;
    }
    for (std::size_t i = 0; i < n; ++i) palette.push_back(Bgr(b, table + i * entry));
  }
  if (pixels == 0) pixels = table + palette.size() * entry;
  // Rows are padded to a multiple of 4 bytes: 3 pixels at 24 bits give 72 bits, and (72 + 31) / 32
  // * 4 gives 12 bytes.
  const std::size_t stride = ((static_cast<std::size_t>(w) * static_cast<std::size_t>(bpp) + 31) / 32) * 4;
  // Dividing the remaining bytes by the stride, rather than multiplying stride by height, keeps
  // the check free of overflow: 100 bytes left at a 12-byte stride hold 8 full rows.
  if (pixels > b.size() || (b.size() - pixels) / stride < static_cast<std::size_t>(h)) {
    error = "bitmap pixels are cut short";
    return false;
  }
  out.Width = static_cast<int>(w);
  out.Height = static_cast<int>(h);
  out.Rgba.assign(static_cast<std::size_t>(w * h * 4), 0);
  bool any_alpha = false;
  for (std::int64_t y = 0; y < h; ++y) {
    // Bottom-up bitmaps store the last visible row first, so output row y reads stored row h - 1 -
    // y.
    const std::size_t row = pixels + static_cast<std::size_t>(top_down ? y : h - 1 - y) * stride;
    std::uint8_t* dst = &out.Rgba[static_cast<std::size_t>(y * w * 4)];
    for (std::int64_t x = 0; x < w; ++x, dst += 4) {
      std::uint32_t bgr;
      std::uint8_t a = 255;
      if (bpp <= 8) {
        const std::size_t bit = static_cast<std::size_t>(x) * static_cast<std::size_t>(bpp);
        const unsigned byte = static_cast<unsigned char>(b[row + bit / 8]);
        // Pixels are packed from the high bit down: at 4 bits, x = 3 gives bit 12, so byte 1 is
        // read with a shift of 8 - 4 - 4 = 0, which is its low nibble.
        const unsigned idx = (byte >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        // An index beyond a short colour table becomes black instead of reading outside the
        // palette.
        bgr = idx < palette.size() ? palette[idx] : 0;
      } else {
        const std::size_t p = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(bpp / 8);
        bgr = Bgr(b, p);
        if (bpp == 32) {
          // The fourth byte is kept as alpha; `any_alpha` records whether any pixel used it, for
          // the fix-up below.
          a = static_cast<std::uint8_t>(b[p + 3]);
          any_alpha = any_alpha || a != 0;
        }
      }
      // Bgr packs red in the high byte, so the shifts put the channels into RGBA order.
      dst[0] = static_cast<std::uint8_t>(bgr >> 16);
      dst[1] = static_cast<std::uint8_t>(bgr >> 8);
      dst[2] = static_cast<std::uint8_t>(bgr);
      dst[3] = a;
    }
  }
  // A 32-bit bitmap whose fourth bytes are all zero has no alpha channel.
  if (bpp == 32 && !any_alpha)
    for (std::size_t i = 3; i < out.Rgba.size(); i += 4) out.Rgba[i] = 255;
  // A 32-bit icon carries its own alpha, so only lower depths take transparency from the mask.
  if (icon && bpp < 32) {
    // The mask: 1 bit per pixel after the colour bits; a set bit is transparent.
    const std::size_t mask_stride = ((static_cast<std::size_t>(w) + 31) / 32) * 4;
    const std::size_t mask = pixels + static_cast<std::size_t>(h) * stride;
    // The mask is applied only when every mask row is present; a short mask leaves all pixels
    // opaque.
    if (mask <= b.size() && (b.size() - mask) / mask_stride >= static_cast<std::size_t>(h)) {
      for (std::int64_t y = 0; y < h; ++y) {
        const std::size_t row = mask + static_cast<std::size_t>(h - 1 - y) * mask_stride;
        for (std::int64_t x = 0; x < w; ++x)
          if ((static_cast<unsigned char>(b[row + static_cast<std::size_t>(x) / 8]) >> (7 - x % 8)) & 1)
            out.Rgba[static_cast<std::size_t>((y * w + x) * 4 + 3)] = 0;
      }
    }
  }
  return true;
}

// Uses the simplified libpng API, which needs a zeroed png_image with `version` set before any
// call; begin_read fills in the width and height.
bool DecodePng(std::string_view b, const TPictureLimits& limits, TRasterImage& out, std::string& error) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, b.data(), b.size())) {
    error = std::string("PNG: ") + img.message;
    return false;
  }
  if (!CheckSize(img.width, img.height, limits, error)) {
    png_image_free(&img);
    return false;
  }
  // Setting the format after the header is read asks libpng to convert any stored layout to 8-bit
  // RGBA, so PNG_IMAGE_SIZE with the default stride is width * height * 4 bytes.
  img.format = PNG_FORMAT_RGBA;
  out.Width = static_cast<int>(img.width);
  out.Height = static_cast<int>(img.height);
  out.Rgba.assign(PNG_IMAGE_SIZE(img), 0);
  if (!png_image_finish_read(&img, nullptr, out.Rgba.data(), 0, nullptr)) {
    error = std::string("PNG: ") + img.message;
    png_image_free(&img);
    return false;
  }
  return true;
}

// `mgr` must stay the first member, because the library hands back only the address of the error
// manager and JpegFail casts it to the whole struct.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Installed as error_exit, which libjpeg calls on any fatal error and which must not return; it
// formats the library's message into the struct and jumps back to the setjmp point of the active
// decode or encode.
void JpegFail(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}
// Swallows warnings and trace messages, which the standard manager would otherwise print.
void JpegQuiet(j_common_ptr, int) {}

// Kept apart from C++ objects with destructors, so that longjmp skips none.
bool DecodeJpegInto(const unsigned char* data, unsigned long size, const TPictureLimits& limits,
                    std::vector<std::uint8_t>& rgba, int& width, int& height, char* message) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegFail;
  err.mgr.emit_message = JpegQuiet;
  // setjmp returns 0 on first entry and nonzero only after JpegFail jumps back, at which point the
  // message is copied out and the decompressor is torn down.
  if (setjmp(err.jump)) {
    std::strcpy(message, err.message);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, size);
  jpeg_read_header(&cinfo, TRUE);
  // The header is read before start_decompress, so an empty or oversized picture is refused before
  // any pixel buffer is allocated.
  if (cinfo.image_width == 0 || cinfo.image_height == 0 || cinfo.image_width > static_cast<unsigned>(limits.MaxSide) ||
      cinfo.image_height > static_cast<unsigned>(limits.MaxSide) ||
      static_cast<std::int64_t>(cinfo.image_width) * cinfo.image_height > limits.MaxPixels) {
    std::snprintf(message, JMSG_LENGTH_MAX, "picture of %u x %u pixels is too large", cinfo.image_width,
                  cinfo.image_height);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // JCS_EXT_RGBA is the libjpeg-turbo extension that writes four bytes per pixel with an opaque
  // alpha, which matches the TRasterImage layout directly.
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  width = static_cast<int>(cinfo.output_width);
  height = static_cast<int>(cinfo.output_height);
  rgba.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Each call decodes one scanline straight into its place in `rgba`, and output_scanline moves
    // forward by one.
    JSAMPROW row = &rgba[static_cast<std::size_t>(cinfo.output_scanline) * static_cast<std::size_t>(width) * 4];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// Cursor over the in-memory GIF bytes, handed to giflib as UserData; GifRead advances `pos`.
struct GifReader {
  std::string_view data;
  std::size_t pos = 0;
};

int GifRead(GifFileType* gif, GifByteType* buf, int n) {
  auto* r = static_cast<GifReader*>(gif->UserData);
  // Near the end of the data fewer bytes than asked for are returned, and at the end none, so
  // giflib sees a short read instead of reading past the buffer.
  const std::size_t take = std::min(static_cast<std::size_t>(n), r->data.size() - r->pos);
  std::memcpy(buf, r->data.data() + r->pos, take);
  r->pos += take;
  return static_cast<int>(take);
}

bool DecodeGif(std::string_view b, const TPictureLimits& limits, TRasterImage& out, std::string& error) {
  GifReader reader{b};
  int code = 0;
  GifFileType* gif = DGifOpen(&reader, GifRead, &code);
  if (!gif) {
    error = std::string("GIF: ") + GifErrorString(code);
    return false;
  }
  // Closes the giflib handle on every return path below, success or failure.
  struct Closer {
    GifFileType* g;
    ~Closer() {
      int c;
      DGifCloseFile(g, &c);
    }
  } closer{gif};
  // -1 means that no transparent index was declared, so no palette index can match it.
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int ext_code;
      GifByteType* ext;
      if (DGifGetExtension(gif, &ext_code, &ext) == GIF_ERROR) break;
      // In a graphics control block, ext[0] is the block length, bit 0 of ext[1] flags
      // transparency and ext[4] is the transparent index; only the most recent such block before
      // the image counts.
      if (ext_code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
      // The remaining sub-blocks of every extension must be consumed, or the next record type
      // would be read from the middle of the extension.
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) {
          error = std::string("GIF: ") + GifErrorString(gif->Error);
          return false;
        }
      }
      continue;
    }
    // Any record other than an image, including the trailer, ends the loop, and the failure
    // message is set after it.
    if (type != IMAGE_DESC_RECORD_TYPE) break;
    if (DGifGetImageDesc(gif) == GIF_ERROR) break;
    const GifImageDesc& d = gif->Image;
    if (!CheckSize(d.Width, d.Height, limits, error)) return false;
    // A frame's local colour table wins over the global one.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map) {
      error = "GIF: no colour table";
      return false;
    }
    out.Width = d.Width;
    out.Height = d.Height;
    out.Rgba.assign(static_cast<std::size_t>(d.Width) * static_cast<std::size_t>(d.Height) * 4, 0);
    std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
    // Writes one decoded line into output row y; an index beyond the colour count leaves RGB black
    // but still sets the alpha.
    auto put_row = [&](int y) {
      std::uint8_t* dst = &out.Rgba[static_cast<std::size_t>(y) * static_cast<std::size_t>(d.Width) * 4];
      for (int x = 0; x < d.Width; ++x, dst += 4) {
        const int idx = line[static_cast<std::size_t>(x)];
        if (idx < map->ColorCount) {
          dst[0] = map->Colors[idx].Red;
          dst[1] = map->Colors[idx].Green;
          dst[2] = map->Colors[idx].Blue;
        }
        dst[3] = idx == transparent ? 0 : 255;
      }
    };
    bool ok = true;
    if (d.Interlace) {
      // Interlaced frames store rows in four passes: for a 5-row frame the lines arrive as rows 0,
      // 4, 2, 1, 3, and each is put in its true row.
      static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4 && ok; ++pass)
        for (int y = kStart[pass]; y < d.Height && ok; y += kStep[pass]) {
          ok = DGifGetLine(gif, line.data(), d.Width) != GIF_ERROR;
          if (ok) put_row(y);
        }
    } else {
      for (int y = 0; y < d.Height && ok; ++y) {
        ok = DGifGetLine(gif, line.data(), d.Width) != GIF_ERROR;
        if (ok) put_row(y);
      }
    }
    if (!ok) {
      error = std::string("GIF: ") + GifErrorString(gif->Error);
      return false;
    }
    // Only the first frame is decoded; the closer ends the read without looking at the rest of the
    // file.
    return true;  // the first frame is the picture
  }
  error = std::string("GIF: ") + (gif->Error ? GifErrorString(gif->Error) : "no image");
  return false;
}

bool DecodeIcon(std::string_view b, const TPictureLimits& limits, TRasterImage& out, std::string& error) {
  // Requires a type of 1 and at least one entry in the 6-byte icon header.
  if (b.size() < 6 || Le16(b, 2) != 1 || Le16(b, 4) == 0) {
    error = "icon header is malformed";
    return false;
  }
  // The largest picture of the directory is the icon.
  const int count = Le16(b, 4);
  std::size_t best = 0;
  int best_area = -1;
  for (int i = 0; i < count; ++i) {
    // Each directory entry is 16 bytes; width and height are one byte each, where 0 means 256.
    const std::size_t e = 6 + static_cast<std::size_t>(i) * 16;
    if (e + 16 > b.size()) break;
    const int w = static_cast<unsigned char>(b[e]) ? static_cast<unsigned char>(b[e]) : 256;
    const int h = static_cast<unsigned char>(b[e + 1]) ? static_cast<unsigned char>(b[e + 1]) : 256;
    // A strictly greater area is needed to win, so among entries of the same size the first is
    // kept; an entry cut short ends the scan.
    if (w * h > best_area) {
      best_area = w * h;
      best = e;
    }
  }
  if (best_area < 0) {
    error = "icon directory is cut short";
    return false;
  }
  const std::uint32_t size = Le32(b, best + 8), offset = Le32(b, best + 12);
  // Comparing `size` with the bytes left after `offset`, instead of adding the two, avoids
  // wrap-around with large values.
  if (offset > b.size() || size > b.size() - offset) {
    error = "icon picture lies outside the file";
    return false;
  }
  const std::string_view pic = b.substr(offset, size);
  // Entries may hold a whole PNG file; anything else is read as a bare DIB with no file header and
  // with an icon mask.
  if (SniffPicture(pic) == TPictureKind::pkPNG) return DecodePng(pic, limits, out, error);
  return DecodeDib(pic, 0, 0, true, limits, out, error);
}

// Pictures without transparency: JPEG and bitmap files put the pixels on white.
std::vector<std::uint8_t> OnWhite(const TRasterImage& img) {
  // Composites over white: a channel of 0 with alpha 128 becomes (0 + 255 * 127) / 255 = 127, and
  // a fully transparent pixel becomes 255.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(img.Width) * static_cast<std::size_t>(img.Height) * 3);
  for (std::size_t i = 0, j = 0; i < img.Rgba.size(); i += 4, j += 3) {
    const unsigned a = img.Rgba[i + 3];
    for (int k = 0; k < 3; ++k) rgb[j + k] = static_cast<std::uint8_t>((img.Rgba[i + k] * a + 255 * (255 - a)) / 255);
  }
  return rgb;
}

// Writes in two passes: the first only measures the output, the second fills the buffer, and the
// string is then cut to the size actually written.
bool EncodePng(const TRasterImage& img, std::string& out, std::string& error) {
  png_image p;
  std::memset(&p, 0, sizeof p);
  p.version = PNG_IMAGE_VERSION;
  p.width = static_cast<png_uint_32>(img.Width);
  p.height = static_cast<png_uint_32>(img.Height);
  p.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // png_image_write_get_memory_size is a macro that takes `size` as an lvalue and stores the
  // measured size in it.
  if (!png_image_write_get_memory_size(p, size, 0, img.Rgba.data(), 0, nullptr)) {
    error = std::string("PNG: ") + p.message;
    return false;
  }
  out.resize(size);
  if (!png_image_write_to_memory(&p, out.data(), &size, 0, img.Rgba.data(), 0, nullptr)) {
    error = std::string("PNG: ") + p.message;
    return false;
  }
  out.resize(size);
  return true;
}

// jpeg_mem_dest allocates and grows the output buffer itself; the caller frees `*buf` whether or
// not encoding succeeds.
bool EncodeJpegInto(const std::uint8_t* rgb, int w, int h, unsigned char** buf, unsigned long* size, char* message) {
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegFail;
  if (setjmp(err.jump)) {
    std::strcpy(message, err.message);
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, buf, size);
  cinfo.image_width = static_cast<JDIMENSION>(w);
  cinfo.image_height = static_cast<JDIMENSION>(h);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // Quality 90, with TRUE forcing baseline-compatible quantisation tables.
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // The library only reads the scanline, so casting away const is needed just to match the
    // JSAMPROW type.
    JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<std::size_t>(cinfo.next_scanline) * static_cast<std::size_t>(w) * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

bool EncodeJpeg(const TRasterImage& img, std::string& out, std::string& error) {
  const std::vector<std::uint8_t> rgb = OnWhite(img);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  char message[JMSG_LENGTH_MAX] = {};
  const bool ok = EncodeJpegInto(rgb.data(), img.Width, img.Height, &buf, &size, message);
  if (ok) out.assign(reinterpret_cast<const char*>(buf), size);
  else error = std::string("JPEG: ") + message;
  std::free(buf);
  return ok;
}

// Writes a 14-byte file header and a 40-byte info header, hence the pixel offset 54, then 24-bit
// pixels on white.
std::string BitmapFile(const TRasterImage& img) {
  const std::vector<std::uint8_t> rgb = OnWhite(img);
  // Rounds each row up to a multiple of 4: a width of 5 gives 15 + 3 = 18, masked down to 16
  // bytes.
  const std::size_t stride = (static_cast<std::size_t>(img.Width) * 3 + 3) & ~std::size_t{3};
  const std::size_t pixels = stride * static_cast<std::size_t>(img.Height);
  std::string out;
  out += "BM";
  PutLe32(out, static_cast<std::uint32_t>(54 + pixels));
  PutLe32(out, 0);
  PutLe32(out, 54);
  PutLe32(out, 40);
  PutLe32(out, static_cast<std::uint32_t>(img.Width));
  // A positive height makes the rows bottom-up, which is why the loop below starts with the last
  // row.
  PutLe32(out, static_cast<std::uint32_t>(img.Height));
  PutLe16(out, 1);
  PutLe16(out, 24);
  PutLe32(out, 0);
  PutLe32(out, static_cast<std::uint32_t>(pixels));
  PutLe32(out, 3780);  // 96 dots per inch
  PutLe32(out, 3780);
  PutLe32(out, 0);
  PutLe32(out, 0);
  for (int y = img.Height - 1; y >= 0; --y) {
    const std::uint8_t* src = &rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(img.Width) * 3];
    std::size_t n = 0;
    for (int x = 0; x < img.Width; ++x, src += 3, n += 3) {
      // Bitmap pixels are stored blue, green, red.
      out.push_back(static_cast<char>(src[2]));
      out.push_back(static_cast<char>(src[1]));
      out.push_back(static_cast<char>(src[0]));
    }
    out.append(stride - n, '\0');
  }
  return out;
}

// Appends giflib's output to the std::string passed as UserData to EGifOpen, and reports every
// byte as written.
int GifWrite(GifFileType* gif, const GifByteType* buf, int n) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  return n;
}

// A 6 x 7 x 6 colour cube (252 colours) and one transparent entry.
bool EncodeGif(const TRasterImage& img, std::string& out, std::string& error) {
  // GIF stores width and height in 16 bits.
  if (img.Width > 65535 || img.Height > 65535) {
    error = "GIF: picture too large";
    return false;
  }
  // Zero-initialised, so entries 252 to 255 stay black; 252 then serves as the transparent index.
  GifColorType colours[256] = {};
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 7; ++g)
      for (int b = 0; b < 6; ++b) {
        // Index (r * 7 + g) * 6 + b runs from 0 to (5 * 7 + 6) * 6 + 5 = 251, covering the cube
        // without gaps.
        GifColorType& c = colours[(r * 7 + g) * 6 + b];
        c.Red = static_cast<GifByteType>(r * 51);
        // Seven green levels give 0, 42, 85, 127, 170, 212, 255.
        c.Green = static_cast<GifByteType>(g * 255 / 6);
        c.Blue = static_cast<GifByteType>(b * 51);
      }
  constexpr int kTransparent = 252;
  out.clear();
  int code = 0;
  GifFileType* gif = EGifOpen(&out, GifWrite, &code);
  if (!gif) {
    error = std::string("GIF: ") + GifErrorString(code);
    return false;
  }
  ColorMapObject* map = GifMakeMapObject(256, colours);
  // The graphics control extension that carries transparency needs GIF89a.
  EGifSetGifVersion(gif, true);
  bool ok = map && EGifPutScreenDesc(gif, img.Width, img.Height, 8, 0, map) != GIF_ERROR;
  // Flags byte 1 turns on transparency, the delay is 0, and the last byte names the transparent
  // index.
  const GifByteType control[4] = {1, 0, 0, kTransparent};
  ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) != GIF_ERROR;
  ok = ok && EGifPutImageDesc(gif, 0, 0, img.Width, img.Height, false, nullptr) != GIF_ERROR;
  std::vector<GifPixelType> line(static_cast<std::size_t>(img.Width));
  for (int y = 0; ok && y < img.Height; ++y) {
    const std::uint8_t* p = &img.Rgba[static_cast<std::size_t>(y) * static_cast<std::size_t>(img.Width) * 4];
    // Alpha below 128 becomes transparent; otherwise each channel is rounded to its nearest level:
    // red 200 gives (1000 + 127) / 255 = 4 (204) and green 200 gives (1200 + 127) / 255 = 5 (212).
    for (int x = 0; x < img.Width; ++x, p += 4)
      line[static_cast<std::size_t>(x)] =
          p[3] < 128 ? kTransparent
                     : static_cast<GifPixelType>(((p[0] * 5 + 127) / 255 * 7 + (p[1] * 6 + 127) / 255) * 6 +
                                                 (p[2] * 5 + 127) / 255);
    ok = EGifPutLine(gif, line.data(), img.Width) != GIF_ERROR;
  }
  if (!ok) error = std::string("GIF: ") + GifErrorString(gif->Error);
  GifFreeMapObject(map);
  int close_code = 0;
  // The close writes the trailer, so its failure counts too, but an earlier error keeps its own
  // message.
  if (EGifCloseFile(gif, &close_code) == GIF_ERROR && ok) {
    error = std::string("GIF: ") + GifErrorString(close_code);
    ok = false;
  }
  return ok;
}

// An icon file holding one PNG picture (read by every current icon reader).
bool EncodeIcon(const TRasterImage& img, std::string& out, std::string& error) {
  // The directory's size fields are one byte each, and 256 is written as 0 by the `& 0xFF` below,
  // which is the value DecodeIcon reads back as 256.
  if (img.Width > 256 || img.Height > 256) {
    error = "icons are at most 256 x 256 pixels";
    return false;
  }
  std::string png;
  if (!EncodePng(img, png, error)) return false;
  out.clear();
  // Header: reserved 0, type 1 (icon), one entry; the entry then gives size, colour count 0,
  // reserved 0, 1 plane and 32 bits.
  PutLe16(out, 0);
  PutLe16(out, 1);
  PutLe16(out, 1);
  out.push_back(static_cast<char>(img.Width & 0xFF));
  out.push_back(static_cast<char>(img.Height & 0xFF));
  out.push_back(0);
  out.push_back(0);
  PutLe16(out, 1);
  PutLe16(out, 32);
  PutLe32(out, static_cast<std::uint32_t>(png.size()));
  // The PNG starts right after the 6-byte header and the single 16-byte entry.
  PutLe32(out, 22);
  out += png;
  return true;
}

// An enhanced metafile that draws the pixels: header, one stretch-DIB record, end record.
std::string MetafileFile(const TRasterImage& img) {
  const std::vector<std::uint8_t> rgb = OnWhite(img);
  const std::uint32_t w = static_cast<std::uint32_t>(img.Width), h = static_cast<std::uint32_t>(img.Height);
  const std::uint32_t stride = (w * 3 + 3) & ~3u, bits = stride * h;
  // The stretch record is 80 bytes of fixed fields, then a 40-byte info header, then the bits; the
  // whole file adds the 88-byte header and the 20-byte end record.
  const std::uint32_t dib_record = 80 + 40 + bits;
  const std::uint32_t total = 88 + dib_record + 20;
  std::string out;
  // EMR_HEADER
  PutLe32(out, 1);
  PutLe32(out, 88);
  // Bounds are inclusive device pixels, so a 100-pixel-wide picture spans 0 to 99.
  for (std::uint32_t v : {0u, 0u, w - 1, h - 1}) PutLe32(out, v);  // bounds, pixels
  // frame in 0.01 mm at 96 dots per inch
  for (std::uint32_t v : {0u, 0u, w * 2540 / 96, h * 2540 / 96}) PutLe32(out, v);
  PutLe32(out, 0x464D4520);  // " EMF"
  PutLe32(out, 0x00010000);
  PutLe32(out, total);
  PutLe32(out, 3);  // records
  PutLe16(out, 0);  // handles
  PutLe16(out, 0);
  PutLe32(out, 0);  // description
  PutLe32(out, 0);
  PutLe32(out, 0);  // palette entries
  PutLe32(out, 1024);  // reference device, pixels
  PutLe32(out, 768);
  PutLe32(out, 271);  // reference device, millimetres
  PutLe32(out, 203);
  // EMR_STRETCHDIBITS
  PutLe32(out, 81);
  PutLe32(out, dib_record);
  // The record's bounds repeat the header's, since the picture fills the whole frame.
  for (std::uint32_t v : {0u, 0u, w - 1, h - 1}) PutLe32(out, v);
  PutLe32(out, 0);  // destination x, y
  PutLe32(out, 0);
  PutLe32(out, 0);  // source x, y, width, height
  PutLe32(out, 0);
  PutLe32(out, w);
  PutLe32(out, h);
  // Both offsets are counted from the start of this record: the info header sits right after the
  // 80 fixed bytes, and the bits after its 40 bytes.
  PutLe32(out, 80);  // header offset, size
  PutLe32(out, 40);
  PutLe32(out, 120);  // bits offset, size
  PutLe32(out, bits);
  PutLe32(out, 0);  // DIB_RGB_COLORS
  PutLe32(out, 0x00CC0020);  // SRCCOPY
  PutLe32(out, w);  // destination width, height
  PutLe32(out, h);
  // A positive height makes the DIB bottom-up, which matches the row order written below.
  PutLe32(out, 40);
  PutLe32(out, w);
  PutLe32(out, h);
  PutLe16(out, 1);
  PutLe16(out, 24);
  // Compression, image size, resolutions and colour counts; only the image size is filled in.
  for (int i = 0; i < 6; ++i) PutLe32(out, i == 1 ? bits : 0);
  for (std::uint32_t y = h; y-- > 0;) {
    const std::uint8_t* src = &rgb[static_cast<std::size_t>(y) * w * 3];
    for (std::uint32_t x = 0; x < w; ++x, src += 3) {
      out.push_back(static_cast<char>(src[2]));
      out.push_back(static_cast<char>(src[1]));
      out.push_back(static_cast<char>(src[0]));
    }
    out.append(stride - w * 3, '\0');
  }
  // EMR_EOF
  PutLe32(out, 14);
  PutLe32(out, 20);
  PutLe32(out, 0);
  PutLe32(out, 16);
  PutLe32(out, 20);
  return out;
}

class DefaultCodec : public IPictureCodec {
 public:
  bool Decode(TPictureKind kind, std::string_view b, const TPictureLimits& limits, TRasterImage& out,
              std::string& error) override {
    switch (kind) {
      case TPictureKind::pkPNG: return DecodePng(b, limits, out, error);
      case TPictureKind::pkJPEG: {
        char message[JMSG_LENGTH_MAX] = {};
        if (DecodeJpegInto(reinterpret_cast<const unsigned char*>(b.data()), b.size(), limits, out.Rgba, out.Width,
                           out.Height, message))
          return true;
        error = std::string("JPEG: ") + message;
        return false;
      }
      case TPictureKind::pkGIF: return DecodeGif(b, limits, out, error);
      case TPictureKind::pkBitmap:
        if (b.size() < 14) {
          error = "bitmap header is cut short";
          return false;
        }
        // Skips the 14-byte file header; its 32-bit field at offset 10 gives the pixel offset, and
        // a 0 there makes DecodeDib place the pixels after the colour table.
        return DecodeDib(b, 14, Le32(b, 10), false, limits, out, error);
      case TPictureKind::pkIcon: return DecodeIcon(b, limits, out, error);
      default:
        error = "metafiles cannot be turned into pixels here";
        return false;
    }
  }

  bool MeasureMetafile(TPictureKind kind, std::string_view b, int& width, int& height, std::string& error) override {
    if (kind == TPictureKind::pkEMF && b.size() >= 40) {
      // rclBounds, inclusive device units
      const auto l = static_cast<std::int32_t>(Le32(b, 8)), t = static_cast<std::int32_t>(Le32(b, 12));
      const auto r = static_cast<std::int32_t>(Le32(b, 16)), btm = static_cast<std::int32_t>(Le32(b, 20));
      // The bounds are inclusive, so left 0 and right 99 give a width of 100.
      width = r - l + 1;
      height = btm - t + 1;
    } else if (kind == TPictureKind::pkWMF && b.size() >= 22 && Le32(b, 0) == 0x9AC6CDD7) {
      // placeable header: bounding box in units of `inch` per inch, shown at 96 dots per inch
      const auto l = static_cast<std::int16_t>(Le16(b, 6)), t = static_cast<std::int16_t>(Le16(b, 8));
      const auto r = static_cast<std::int16_t>(Le16(b, 10)), btm = static_cast<std::int16_t>(Le16(b, 12));
      // A units-per-inch of 0 falls back to 1440; a box from 0 to 1440 at 1440 per inch then comes
      // to 1440 * 96 / 1440 = 96 pixels.
      const int inch = Le16(b, 14) ? Le16(b, 14) : 1440;
      width = (r - l) * 96 / inch;
      height = (btm - t) * 96 / inch;
    } else {
      error = "metafile header is malformed";
      return false;
    }
    // Checked after both branches, so a reversed or huge box from either format is refused.
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535) {
      error = "metafile size is malformed";
      return false;
    }
    return true;
  }

  bool Encode(const TRasterImage& img, TPictureKind kind, std::string& out, std::string& error) override {
    switch (kind) {
      case TPictureKind::pkPNG: return EncodePng(img, out, error);
      case TPictureKind::pkJPEG: return EncodeJpeg(img, out, error);
      case TPictureKind::pkGIF: return EncodeGif(img, out, error);
      // Bitmap and metafile writers cannot fail, so they return true; WMF and pkNone have no
      // writer and take the default branch.
      case TPictureKind::pkBitmap: out = BitmapFile(img); return true;
      case TPictureKind::pkIcon: return EncodeIcon(img, out, error);
      case TPictureKind::pkEMF: out = MetafileFile(img); return true;
      default:
        error = "no encoder for this picture format";
        return false;
    }
  }
};

}  // namespace

TPictureKind SniffPicture(std::string_view b) {
  // Matches `sig` at offset `at` only when the data is long enough, so short inputs never fail on
  // bounds.
  auto starts = [&](std::string_view sig, std::size_t at = 0) { return b.size() >= at + sig.size() && b.substr(at, sig.size()) == sig; };
  // Besides the signature, a bitmap needs 26 bytes, a 14-byte file header plus the shortest info
  // header.
  if (starts("BM") && b.size() >= 26) return TPictureKind::pkBitmap;
  if (starts("\xFF\xD8\xFF")) return TPictureKind::pkJPEG;
  if (starts("GIF87a") || starts("GIF89a")) return TPictureKind::pkGIF;
  if (starts("\x89PNG\r\n\x1A\n")) return TPictureKind::pkPNG;
  // An enhanced metafile starts with record type 1 and carries its signature at byte 40 of the
  // header.
  if (starts(std::string_view("\x01\x00\x00\x00", 4)) && starts(" EMF", 40)) return TPictureKind::pkEMF;
  if (starts("\xD7\xCD\xC6\x9A")) return TPictureKind::pkWMF;
  if (starts(std::string_view("\x01\x00\x09\x00\x00\x03", 6)) || starts(std::string_view("\x02\x00\x09\x00\x00\x03", 6)))
    return TPictureKind::pkWMF;
  // An icon needs 22 bytes, the 6-byte header plus one 16-byte directory entry.
  if (starts(std::string_view("\x00\x00\x01\x00", 4)) && b.size() >= 22) return TPictureKind::pkIcon;
  return TPictureKind::pkNone;
}

std::string_view PictureKindName(TPictureKind kind) {
  switch (kind) {
    case TPictureKind::pkBitmap: return "BMP";
    case TPictureKind::pkJPEG: return "JPEG";
    case TPictureKind::pkGIF: return "GIF";
    case TPictureKind::pkPNG: return "PNG";
    case TPictureKind::pkEMF: return "EMF";
    case TPictureKind::pkWMF: return "WMF";
    case TPictureKind::pkIcon: return "ICO";
    default: return "";
  }
}

TPictureKind PictureKindFromName(std::string_view name) {
  // Trimming and upper-casing make the match case-insensitive, so " jpg " yields pkJPEG.
  const std::string n = AsciiUpperCase(Trim(name));
  if (n == "BMP" || n == "BITMAP") return TPictureKind::pkBitmap;
  if (n == "JPEG" || n == "JPG") return TPictureKind::pkJPEG;
  if (n == "GIF") return TPictureKind::pkGIF;
  if (n == "PNG") return TPictureKind::pkPNG;
  if (n == "EMF" || n == "METAFILE") return TPictureKind::pkEMF;
  if (n == "WMF") return TPictureKind::pkWMF;
  if (n == "ICO" || n == "ICON") return TPictureKind::pkIcon;
  return TPictureKind::pkNone;
}

IPictureCodec& DefaultPictureCodec() {
  // A function-local static, built on first use; C++ makes that first construction thread-safe,
  // and every caller shares the one codec.
  static DefaultCodec codec;
  return codec;
}
