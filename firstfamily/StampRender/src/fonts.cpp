// The font catalogue (family name -> font files) and FreeType rendering.
#include "fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "platform/win/code_page.h"

namespace stamprender {
namespace {

// Turns a LogFont into a sized FreeType face and paints its text as pure black and white pixels.
// The first use builds a process-wide catalogue of font files by lower-case family name.
// Font::Create picks a file from it, sizes the face and stores the metrics; Extent then measures
// and Draw paints, both passing each byte through Impl::Load. Fonts share one FT_Library and one
// mutex, which Create, Extent, Draw and the destructor take; Find, Load and Advance expect it held
// already, and locking it again inside them would deadlock.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Windows faces the device core may name, and the installed family that stands for each.
const std::map<std::string, std::string>& Substitutes() {
  // Keys and values must be lower case, because Find looks them up with a lowered name and the
  // catalogue is keyed the same way.
  static const std::map<std::string, std::string> table = {
      {"arial", "dejavu sans"},
      {"ms shell dlg", "dejavu sans"},
      {"ms sans serif", "dejavu sans"},
      {"courier new", "dejavu sans mono"},
      {"times new roman", "dejavu serif"},
  };
  return table;
}

struct FaceFile {
  std::string path;
  bool bold = false;
  bool italic = false;
  // Also set for the usual bold and italic style names, but Find consults it only for upright,
  // non-bold faces, where it keeps styles such as "Condensed" from passing as the ordinary one.
  bool plain_style = false;  // "Book" or "Regular": the family's ordinary face
};

// FreeType itself and the catalogue of installed faces, made once per process.
class Catalogue {
 public:
  static Catalogue& Get() {
    static Catalogue catalogue;
    return catalogue;
  }
  // Fonts must be gone before this runs at exit, since their destructor locks mu_ and releases a
  // face of library_.
  ~Catalogue() {
    if (library_ != nullptr) FT_Done_FreeType(library_);
  }
  FT_Library library() const { return library_; }
  std::mutex& mu() { return mu_; }

  // The file for `face` in the wanted style: the exact style when installed, else the family's
  // ordinary face (the caller then slants or emboldens). Empty when no such family exists.
  const FaceFile* Find(const std::string& face, bool bold, bool italic) {
    std::string key = Lower(face);
    auto sub = Substitutes().find(key);
    // An installed family of the requested name wins; the substitute is tried only when there is
    // none.
    auto it = families_.find(key);
    if (it == families_.end() && sub != Substitutes().end()) it = families_.find(sub->second);
    if (it == families_.end()) return nullptr;
    const FaceFile* plain = nullptr;
    for (const FaceFile& f : it->second) {
      if (f.bold == bold && f.italic == italic && (bold || italic || f.plain_style)) return &f;
      if (!f.bold && !f.italic && f.plain_style) plain = &f;
    }
    // With no ordinary face, the file with the lowest path serves. The pointer stays valid because
    // families_ is not changed after construction.
    return plain != nullptr ? plain : &it->second.front();
  }

 private:
  Catalogue() {
    if (FT_Init_FreeType(&library_) != 0) {
      library_ = nullptr;
      return;
    }
    const char* dir = std::getenv("KJ_FONT_DIR");
    // An unset or empty variable selects the system directory.
    Scan(dir != nullptr && *dir != '\0' ? dir : "/usr/share/fonts");
  }

  void Scan(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::error_code ec;
    int files = 0;
    // The error_code forms keep a missing or unreadable directory from throwing; the scan just
    // ends with what it has. The limit counts font files tried, including those FreeType cannot
    // open.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end && files < 5000; it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      const std::string ext = Lower(it->path().extension().string());
      if (ext != ".ttf" && ext != ".otf") continue;
      ++files;
      FT_Face face = nullptr;
      if (FT_New_Face(library_, it->path().c_str(), 0, &face) != 0) continue;
      if (face->family_name != nullptr && FT_IS_SCALABLE(face)) {
        const std::string style = face->style_name != nullptr ? Lower(face->style_name) : "";
        FaceFile file{it->path().string(), (face->style_flags & FT_STYLE_FLAG_BOLD) != 0,
                      (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0,
                      style == "book" || style == "regular" || style == "bold" ||
                          style == "oblique" || style == "italic" || style == "bold oblique" ||
                          style == "bold italic"};
        families_[Lower(face->family_name)].push_back(file);
      }
      FT_Done_Face(face);
    }
    for (auto& [name, files_of] : families_) {
      // Directory order is unspecified, so sorting makes Find choose the same file on each run.
      std::sort(files_of.begin(), files_of.end(),
                [](const FaceFile& a, const FaceFile& b) { return a.path < b.path; });
    }
  }

  FT_Library library_ = nullptr;
  std::mutex mu_;
  std::map<std::string, std::vector<FaceFile>> families_;
};

// Rounds 26.6 fixed point (64 units to a pixel) up to whole pixels: 64 gives 1, 65 gives 2.
int Ceil26(FT_Pos v) { return static_cast<int>((v + 63) >> 6); }

}  // namespace

bool FaceInstalled(const std::string& face) {
  Catalogue& c = Catalogue::Get();
  std::lock_guard lock(c.mu());
  return c.library() != nullptr && c.Find(face, false, false) != nullptr;
}

struct Font::Impl {
  FT_Face face = nullptr;
  bool synthetic_bold = false;
  bool synthetic_italic = false;
  bool underline = false;
  int underline_position = 0;
  int underline_thickness = 1;

  // Loads the glyph of one byte into the slot, drawn as the style asks. False when none.
  bool Load(std::uint8_t byte) {
    const FT_ULong code = platform::win::AnsiCharToUnicode(byte);
    // Embedded bitmaps are refused because the slant and emboldening below work only on outlines.
    // A character the face lacks loads its missing-glyph shape instead of failing.
    if (FT_Load_Char(face, code, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_MONO) != 0) return false;
    FT_GlyphSlot slot = face->glyph;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
      if (synthetic_italic) {
        // Moves each point right by about 0.21 of its height, so the baseline stays put.
        FT_Matrix shear{0x10000, 0x0366A, 0, 0x10000};  // about 12 degrees
        FT_Outline_Transform(&slot->outline, &shear);
      }
      if (synthetic_bold) {
        // One twenty-fourth of the em, at least one pixel: 48 ppem gives 128 units, or 2 pixels.
        // The advance grows equally so thickened letters keep their spacing.
        const FT_Pos strength = std::max<FT_Pos>(64, face->size->metrics.y_ppem * 64 / 24);
        FT_Outline_Embolden(&slot->outline, strength);
        slot->advance.x += strength;
      }
    }
    return FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) == 0;
  }
  int Advance(std::uint8_t byte) {
    if (!Load(byte)) return 0;
    // Rounds to the nearest pixel, as Draw does, so Extent equals the distance Draw moves the pen.
    return static_cast<int>((face->glyph->advance.x + 32) >> 6);
  }
};

std::unique_ptr<Font> Font::Create(const LogFont& logfont) {
  Catalogue& c = Catalogue::Get();
  std::lock_guard lock(c.mu());
  if (c.library() == nullptr) return nullptr;
  // The extra zero byte terminates a name that fills the whole array.
  char name[sizeof logfont.faceName + 1] = {};
  std::memcpy(name, logfont.faceName, sizeof logfont.faceName);
  const bool bold = logfont.weight >= 600;
  const bool italic = logfont.italic != 0;
  const FaceFile* file = c.Find(name, bold, italic);
  if (file == nullptr) return nullptr;
  std::unique_ptr<Font> font(new Font());
  font->impl_ = std::make_unique<Impl>();
  Impl& impl = *font->impl_;
  // On failure the face is still null, so ~Font skips the mutex this function is holding.
  if (FT_New_Face(c.library(), file->path.c_str(), 0, &impl.face) != 0) return nullptr;
  impl.synthetic_bold = bold && !file->bold;
  impl.synthetic_italic = italic && !file->italic;
  impl.underline = logfont.underline != 0;

  // Height < 0: the character height (em) in pixels; > 0: the cell height (ascent + descent).
  FT_Face face = impl.face;
  const int units = face->units_per_EM > 0 ? face->units_per_EM : 2048;
  const int cell_units = std::max(1, face->ascender - face->descender);
  // A cell height of 40 with 2048 units per em and a 2400-unit cell gives 40 * 2048 / 2400 = 34.
  // Zero height means 16.
  int ppem = logfont.height < 0 ? -logfont.height
                                : logfont.height > 0 ? logfont.height * units / cell_units : 16;
  ppem = std::clamp(ppem, 1, 2000);
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(ppem));
  if (logfont.width > 0) {
    // The width is an average character width; the face's own at this size is that of 'x'.
    const int natural = std::max(1, impl.Advance('x'));
    // At 34 ppem with an 'x' 17 pixels wide, a width of 10 gives 34 * 10 / 17 = 20. The height
    // must be set first, since 'x' is measured at that size.
    const int xppem = std::clamp(ppem * logfont.width / natural, 1, 4000);
    FT_Set_Pixel_Sizes(face, static_cast<FT_UInt>(xppem), static_cast<FT_UInt>(ppem));
  }
  FontMetrics& m = font->metrics_;
  // Read only after the final sizing. FreeType's descender is negative below the baseline, hence
  // the sign change for descent.
  m.ascent = Ceil26(face->size->metrics.ascender);
  m.descent = Ceil26(-face->size->metrics.descender);
  m.height = m.ascent + m.descent;
  m.average_width = std::max(1, impl.Advance('x'));
  m.max_width = std::max(1, Ceil26(face->size->metrics.max_advance));
  const FT_Fixed y_scale = face->size->metrics.y_scale;
  // Negated because FreeType counts upward and the surface downward: a scaled -150 becomes 2
  // pixels below the baseline.
  impl.underline_position = static_cast<int>(-FT_MulFix(face->underline_position, y_scale) >> 6);
  impl.underline_thickness =
      std::max(1, static_cast<int>(FT_MulFix(face->underline_thickness, y_scale) >> 6));
  return font;
}

Font::~Font() {
  if (impl_ && impl_->face != nullptr) {
    std::lock_guard lock(Catalogue::Get().mu());
    FT_Done_Face(impl_->face);
  }
}

int Font::Extent(const char* text, int length) {
  std::lock_guard lock(Catalogue::Get().mu());
  int width = 0;
  for (int i = 0; i < length; ++i) width += impl_->Advance(static_cast<std::uint8_t>(text[i]));
  return width;
}

int Font::Draw(StampSurface& s, int x, int baseline, const char* text, int length, bool reverse) {
  std::lock_guard lock(Catalogue::Get().mu());
  // Clips to the surface. Without reverse, non-ink pixels keep what was there, so text overlays
  // earlier drawing.
  auto put = [&](int px, int py, bool ink) {
    if (px < 0 || py < 0 || px >= s.width || py >= s.height) return;
    std::uint8_t& p = s.pixels[static_cast<std::size_t>(py) * s.stride + px];
    p = ink ? (reverse ? 255 : 0) : (reverse ? 0 : p);
  };
  for (int i = 0; i < length; ++i) {
    // A byte that fails to load leaves the pen where it is, matching its zero width in Extent.
    if (!impl_->Load(static_cast<std::uint8_t>(text[i]))) continue;
    FT_GlyphSlot slot = impl_->face->glyph;
    const int advance = static_cast<int>((slot->advance.x + 32) >> 6);
    // The cell is filled before the glyph, which would otherwise be painted over.
    if (reverse) {
      for (int yy = baseline - metrics_.ascent; yy < baseline + metrics_.descent; ++yy) {
        for (int xx = x; xx < x + advance; ++xx) put(xx, yy, false);
      }
    }
    const FT_Bitmap& b = slot->bitmap;
    for (unsigned row = 0; row < b.rows; ++row) {
      const unsigned char* line = b.buffer + static_cast<std::ptrdiff_t>(row) * b.pitch;
      for (unsigned col = 0; col < b.width; ++col) {
        // One bit per pixel, leftmost in the high bit: column 10 is byte 1, mask 0x20.
        if (line[col >> 3] & (0x80 >> (col & 7))) {
          put(x + slot->bitmap_left + static_cast<int>(col), baseline - slot->bitmap_top + static_cast<int>(row), true);
        }
      }
    }
    // Drawn per character across its advance, so neighbouring pieces join into one line.
    if (impl_->underline) {
      for (int t = 0; t < impl_->underline_thickness; ++t) {
        for (int xx = x; xx < x + advance; ++xx) put(xx, baseline + impl_->underline_position + t, true);
      }
    }
    x += advance;
  }
  return x;
}

}  // namespace stamprender
