// quelt-imgtool: the image tool behind the window background. It runs as a child process of
// quelt-qc-gui, so that decoding an untrusted picture can never crash or stall the application,
// and it is started only with an argument vector.
//
//   quelt-imgtool -g format -g pixelWidth -g pixelHeight IMAGE
//       prints "  format: png", "  pixelWidth: 4032", "  pixelHeight: 3024", one line per key
//       asked for, in that order ("format" is png, jpeg, heic, webp, … as gdk-pixbuf knows it)
//   quelt-imgtool -s format jpeg -s formatOptions QUALITY [-Z SIZE] IMAGE --out OUTPUT
//       writes IMAGE as a JPEG of that quality (1-100), its long side scaled down to SIZE when
//       larger (never up), with the aspect ratio kept and transparency laid over white
//
// "--" ends the options. Exit status 0 on success; 1 with a line on standard error otherwise;
// 2 for a command line it does not understand. HEIC/HEIF and WebP need gdk-pixbuf's loaders
// for them (Debian: heif-gdk-pixbuf, webp-pixbuf-loader); PNG and JPEG are built in.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace {

struct Options {
  std::vector<std::string> keys;  // -g
  std::string format;             // -s format
  int quality = 75;               // -s formatOptions
  std::optional<int> fit;         // -Z
  std::string output;             // --out
  std::string source;
};

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, ObjectUnref>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

int usage(std::string_view problem) {
  std::fprintf(stderr, "quelt-imgtool: %.*s\n", static_cast<int>(problem.size()), problem.data());
  std::fputs(
      "usage: quelt-imgtool -g KEY [-g KEY…] IMAGE\n"
      "       quelt-imgtool -s format jpeg [-s formatOptions QUALITY] [-Z SIZE] IMAGE --out "
      "OUTPUT\n",
      stderr);
  return 2;
}

int fail(std::string_view what, GError* error) {
  const std::unique_ptr<GError, ErrorFree> owned(error);
  std::fprintf(stderr, "quelt-imgtool: %.*s%s%s\n", static_cast<int>(what.size()), what.data(),
               error != nullptr ? ": " : "", error != nullptr ? error->message : "");
  return 1;
}

std::optional<int> parse_int(std::string_view text, int low, int high) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low ||
      value > high) {
    return std::nullopt;
  }
  return value;
}

// The command line, or the text of what is wrong with it.
std::optional<std::string> parse(int argc, char** argv, Options& options) {
  bool operands_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto next = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string_view(argv[++i]);
    };
    if (operands_only || !arg.starts_with('-') || arg == "-") {
      if (!options.source.empty()) return "more than one image given";
      options.source = arg;
    } else if (arg == "--") {
      operands_only = true;
    } else if (arg == "-g") {
      const auto key = next();
      if (!key) return "-g needs a key";
      options.keys.emplace_back(*key);
    } else if (arg == "-s") {
      const auto key = next();
      const auto value = next();
      if (!key || !value) return "-s needs a key and a value";
      if (*key == "format") {
        options.format = *value;
      } else if (*key == "formatOptions") {
        const auto quality = parse_int(*value, 1, 100);
        if (!quality) return "formatOptions takes a JPEG quality from 1 to 100";
        options.quality = *quality;
      } else {
        return "unknown -s key";
      }
    } else if (arg == "-Z") {
      const auto size = next();
      const auto fit = size ? parse_int(*size, 1, 1 << 20) : std::nullopt;
      if (!fit) return "-Z takes a size in pixels";
      options.fit = fit;
    } else if (arg == "--out") {
      const auto output = next();
      if (!output) return "--out needs a path";
      options.output = *output;
    } else {
      return "unknown option";
    }
  }
  if (options.source.empty()) return "no image given";
  if (options.keys.empty() == options.format.empty()) return "give either -g keys or -s format";
  if (!options.format.empty() && options.output.empty()) return "--out is missing";
  return std::nullopt;
}

int probe(const Options& options) {
  int width = 0;
  int height = 0;
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(options.source.c_str(), &width, &height);
  if (format == nullptr || width <= 0 || height <= 0) {
    return fail("not an image this tool can read", nullptr);
  }
  const std::unique_ptr<gchar, decltype(&g_free)> name(gdk_pixbuf_format_get_name(format), &g_free);
  std::string format_name = name ? name.get() : "unknown";
  if (format_name == "heif") format_name = "heic";
  for (const auto& key : options.keys) {
    if (key == "format") {
      std::printf("  format: %s\n", format_name.c_str());
    } else if (key == "pixelWidth") {
      std::printf("  pixelWidth: %d\n", width);
    } else if (key == "pixelHeight") {
      std::printf("  pixelHeight: %d\n", height);
    } else {
      std::printf("  %s: <nil>\n", key.c_str());
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int convert(const Options& options) {
  if (options.format != "jpeg") return fail("only -s format jpeg is written", nullptr);
  GError* error = nullptr;
  Pixbuf loaded(gdk_pixbuf_new_from_file(options.source.c_str(), &error));
  if (!loaded) return fail("cannot read the image", error);
  // A camera's orientation tag turns the picture the way it was taken.
  Pixbuf image(gdk_pixbuf_apply_embedded_orientation(loaded.get()));
  if (!image) return fail("cannot turn the image", nullptr);

  int width = gdk_pixbuf_get_width(image.get());
  int height = gdk_pixbuf_get_height(image.get());
  const int long_side = std::max(width, height);
  if (options.fit && long_side > *options.fit) {
    const double scale = static_cast<double>(*options.fit) / long_side;
    width = std::max(1, static_cast<int>(std::lround(width * scale)));
    height = std::max(1, static_cast<int>(std::lround(height * scale)));
    // Tiles average every source pixel into its target: no aliasing on large reductions.
    Pixbuf scaled(gdk_pixbuf_scale_simple(image.get(), width, height, GDK_INTERP_TILES));
    if (!scaled) return fail("not enough memory to scale the image", nullptr);
    image = std::move(scaled);
  }
  if (gdk_pixbuf_get_has_alpha(image.get())) {
    Pixbuf flat(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height));
    if (!flat) return fail("not enough memory to flatten the image", nullptr);
    gdk_pixbuf_fill(flat.get(), 0xffffffff);
    gdk_pixbuf_composite(image.get(), flat.get(), 0, 0, width, height, 0, 0, 1, 1,
                         GDK_INTERP_NEAREST, 255);
    image = std::move(flat);
  }
  const std::string quality = std::to_string(options.quality);
  if (!gdk_pixbuf_save(image.get(), options.output.c_str(), "jpeg", &error, "quality",
                       quality.c_str(), nullptr)) {
    return fail("cannot write the JPEG", error);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Options options;
    if (const auto problem = parse(argc, argv, options)) return usage(*problem);
    return options.keys.empty() ? convert(options) : probe(options);
  } catch (const std::exception& e) {
    // Memory that could not be had, for one: a line and status 1 like every other failure.
    std::fprintf(stderr, "quelt-imgtool: %s\n", e.what());
    return 1;
  }
}
