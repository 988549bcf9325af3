// Laid-out text drawn with the toolkit's draw lists, fitted to a width, and placed as a label:
// the caller's end of the layout, which only reads the glyphs and clusters it was handed.
#include "gui/frame/text_layout.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/frame/fonts.h"

namespace quarvex {

namespace {

constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";  // U+2026

// Printable ASCII: what the toolkit's font draws and measures alone.
bool printable_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

}  // namespace

// Mono only when a font is given and is a mono one; a size of zero or less falls back to the
// font's own size, or to 14 with no font.
TextStyle style_of(const ImFont* font, float size) {
  TextStyle style;
  style.family = font != nullptr && is_mono_font(font) ? FontFamily::Mono : FontFamily::Regular;
  style.size = size > 0 ? size : (font != nullptr ? font->FontSize : 14.0f);
  style.font = const_cast<ImFont*>(font);
  return style;
}

// The font is dereferenced, so it must not be null. Printable ASCII is measured by the toolkit
// alone; anything else goes through a full layout for its width.
float text_width(std::string_view text, ImFont* font, float size) {
  if (size <= 0) size = font->FontSize;
  if (printable_ascii(text)) return font->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
  return lay_out_text(text, style_of(font, size)).width;
}

namespace {

// PrimRectUV writes into space it does not reserve itself, so the six indices and four vertices
// are reserved first.
void add_quad(ImDrawList* draw, const ImVec2& a, const ImVec2& b, const ImVec2& uv_a, const ImVec2& uv_b, ImU32 col) {
  draw->PrimReserve(6, 4);
  draw->PrimRectUV(a, b, uv_a, uv_b, col);
}

// A hollow box with a stroke across: plainly no letter, and not the replacement character.
void add_box(ImDrawList* draw, float left, float width, float top, float size, ImU32 col) {
  // The inset is 12% of the width but at least one pixel (width 10 gives floor(1.2) = 1). The
  // half-pixel offsets put the one-pixel stroke on pixel centres. The box runs from 18% to 95% of
  // the size below the top.
  const float inset = std::max(1.0f, std::floor(width * 0.12f));
  const ImVec2 a(std::floor(left + inset) + 0.5f, std::floor(top + size * 0.18f) + 0.5f);
  const ImVec2 b(std::floor(left + width - inset) - 0.5f, std::floor(top + size * 0.95f) - 0.5f);
  draw->AddRect(a, b, col, 0.0f, 0, 1.0f);
}

// `inks` must be sorted by begin and not overlap for upper_bound. The last range starting at or
// before `byte` colours it if byte < end. With one range [2,5), byte 4 takes its colour and byte 5
// the default.
ImU32 ink_of(const std::vector<InkRange>& inks, std::uint32_t byte, ImU32 colour) {
  const auto after = std::upper_bound(inks.begin(), inks.end(), byte,
                                      [](std::uint32_t b, const InkRange& ink) { return b < ink.begin; });
  if (after == inks.begin()) return colour;
  const InkRange& ink = *std::prev(after);
  return byte < ink.end ? ink.colour : colour;
}

}  // namespace

void draw_laid_out(ImDrawList* draw, const LaidOutText& text, const TextStyle& style, const ImVec2& origin,
                   std::uint32_t colour, const std::vector<InkRange>& inks, float clip_left, float clip_right) {
  // Read from the family's table: asking the faces would take their lock on every draw.
  const float baseline = origin.y + layout_ascent(style);
  const float reach = style.size * 2.0f;
  // Glyphs stand left to right, each within `reach` of its pen: a long line starts at the view.
  const auto first = std::partition_point(text.glyphs.begin(), text.glyphs.end(), [&](const LaidOutGlyph& g) {
    return origin.x + g.x + reach * 2.0f < clip_left;
  });
  for (auto it = first; it != text.glyphs.end(); ++it) {
    const LaidOutGlyph& g = *it;
    const float x = std::round(origin.x + g.x);
    if (x > clip_right) break;
    // Pens ascend, so the first pen past the right clip ends the loop. One still a full reach left
    // of the clip is skipped individually.
    if (x + reach < clip_left) continue;
    const ImU32 ink = ink_of(inks, g.byte, colour);
    // A glyph with no face draws a box when it has a box width, else nothing.
    if (g.key.face == NO_FACE) {
      if (g.box_width > 0) add_box(draw, x, g.box_width, origin.y, style.size, ink);
      continue;
    }
    const float y = std::round(baseline + g.y);
    // A glyph the toolkit font holds is drawn from that font's texture, scaled from its FontSize
    // (13 to a size of 26 gives s = 2). Its Y0/Y1 are measured from the line top, not the
    // baseline. A found but invisible glyph draws nothing and still skips the atlas path.
    if (g.code != 0 && style.font != nullptr) {
      if (const ImFontGlyph* own = style.font->FindGlyphNoFallback(g.code)) {
        if (own->Visible) {
          const float s = style.size / style.font->FontSize;
          add_quad(draw, ImVec2(x + own->X0 * s, std::round(origin.y + g.y) + own->Y0 * s),
                   ImVec2(x + own->X1 * s, std::round(origin.y + g.y) + own->Y1 * s), ImVec2(own->U0, own->V0),
                   ImVec2(own->U1, own->V1), ink);
        }
        continue;
      }
    }
    const AtlasGlyph* glyph = atlas_glyph(g.key);
    if (glyph == nullptr || glyph->right <= glyph->left) continue;
    // A colour glyph keeps the ink's alpha but white RGB, so the texture's own colours show
    // unchanged.
    const ImU32 col = glyph->colour ? (ink | IM_COL32(255, 255, 255, 0)) : ink;
    add_quad(draw, ImVec2(x + glyph->left, y + glyph->top), ImVec2(x + glyph->right, y + glyph->bottom),
             ImVec2(glyph->u0, glyph->v0), ImVec2(glyph->u1, glyph->v1), col);
  }
}

// The clip comes from the draw list's current clip rectangle, with no ink ranges.
void draw_text(ImDrawList* draw, ImFont* font, const ImVec2& origin, std::uint32_t colour, std::string_view text) {
  if (printable_ascii(text)) {
    draw->AddText(font, font->FontSize, origin, colour, text.data(), text.data() + text.size());
    return;
  }
  const TextStyle style = style_of(font);
  draw_laid_out(draw, lay_out_text(text, style), style, origin, colour, {}, draw->GetClipRectMin().x,
                draw->GetClipRectMax().x);
}

// Text that fits is returned whole. Otherwise the longest prefix whose width plus the ellipsis
// stays within max_width is kept. If not even the first character fits, only the ellipsis remains,
// even when it is wider than max_width.
FittedText fit_text(std::string_view text, const TextStyle& style, float max_width) {
  ImFont* font = style.font;
  FittedText fitted;
  fitted.shown.assign(text);
  fitted.width = text_width(text, font, style.size);
  if (fitted.width <= max_width) return fitted;
  const float ellipsis = text_width(ELLIPSIS, font, style.size);
  std::size_t keep = 0;
  if (printable_ascii(text)) {
    const float scale = style.size / font->FontSize;
    float kept = 0;
    for (; keep < text.size(); ++keep) {
      const float w = font->GetCharAdvance(static_cast<ImWchar>(text[keep])) * scale;
      if (kept + w + ellipsis > max_width) break;
      kept += w;
    }
  } else {
    // Clusters in logical order until the next would not fit.
    std::vector<LaidOutCluster> logical = lay_out_text(text, style).clusters;
    // Sorting by begin cuts in logical order. `keep` is the end of the last cluster that fit, so
    // the cut falls on a cluster boundary.
    std::sort(logical.begin(), logical.end(), [](const auto& a, const auto& b) { return a.begin < b.begin; });
    float kept = 0;
    for (const LaidOutCluster& c : logical) {
      if (kept + (c.right - c.left) + ellipsis > max_width) break;
      kept += c.right - c.left;
      keep = c.end;
    }
  }
  fitted.shown.resize(keep);
  fitted.shown.append(ELLIPSIS);
  // The result is measured again rather than summed.
  fitted.width = text_width(fitted.shown, font, style.size);
  fitted.cut = true;
  return fitted;
}

// ItemSize advances the cursor whether or not the label is seen. When ItemAdd finds the box
// clipped, nothing is drawn. CurrLineTextBaseOffset aligns the text with framed widgets on the
// same line.
void laid_out_label(std::string_view text) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  ImFont* font = ImGui::GetFont();
  const float size = ImGui::GetFontSize();
  const ImVec2 pos(window->DC.CursorPos.x, window->DC.CursorPos.y + window->DC.CurrLineTextBaseOffset);
  const ImVec2 extent(text_width(text, font, size), size);
  const ImRect box(pos, ImVec2(pos.x + extent.x, pos.y + extent.y));
  ImGui::ItemSize(extent, 0.0f);
  if (!ImGui::ItemAdd(box, 0)) return;
  const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
  if (printable_ascii(text)) {
    window->DrawList->AddText(font, size, pos, colour, text.data(), text.data() + text.size());
    return;
  }
  const TextStyle style = style_of(font, size);
  draw_laid_out(window->DrawList, lay_out_text(text, style), style, pos, colour, {}, window->ClipRect.Min.x,
                window->ClipRect.Max.x);
}

}  // namespace quarvex
