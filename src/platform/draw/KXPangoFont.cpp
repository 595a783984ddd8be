#include "platform/draw/KXPangoFont.h"

#include <pango/pangocairo.h>

#include <map>
#include <mutex>

#include "common/KXStringUtil.h"

namespace {

constexpr const char* kCjkFamily = "WenQuanYi Micro Hei";
constexpr int kProbeSize = 100;

// Cell height per em of a family, measured once: a cell height of N pixels asks Pango for
// an em of N / ratio so the line box matches what the skins were designed with.
double CellRatio(const std::string& family)
{
    static std::mutex lock;
    static std::map<std::string, double> ratios;
    // Held during the measurement too, so threads asking for the same new family measure it once.
    std::lock_guard<std::mutex> guard(lock);
    auto it = ratios.find(family);
    if (it != ratios.end())
        return it->second;
    double ratio = 1.0;
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* context = pango_font_map_create_context(map);
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, family.c_str());
    pango_font_description_set_absolute_size(d, kProbeSize * PANGO_SCALE);
    PangoFontMetrics* metrics = pango_context_get_metrics(context, d, nullptr);
    if (metrics) {
        const int cell = pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics);
        // Both sides are in Pango units, so the ratio is a plain number: ascent plus descent of
        // 132 pixels at the probe size of 100 gives 1.32.
        if (cell > 0)
            ratio = static_cast<double>(cell) / (kProbeSize * PANGO_SCALE);
        pango_font_metrics_unref(metrics);
    }
    pango_font_description_free(d);
    g_object_unref(context);
    // Implausible metrics fall back to a cell equal to the em, and that result is cached as well.
    if (ratio < 0.5 || ratio > 3.0)
        ratio = 1.0;
    ratios[family] = ratio;
    return ratio;
}

} // namespace

std::string KXPangoFont::ResolveFamily(const std::wstring& face)
{
    const std::wstring trimmed = TrimmedCopy(face);
    if (trimmed.empty() || trimmed == L"\u5FAE\u8F6F\u96C5\u9ED1" || StrEqualsNoCase(trimmed, L"Microsoft YaHei") ||
        StrEqualsNoCase(trimmed, L"Microsoft YaHei UI"))
        return kCjkFamily;
    return CStringToUtf8(trimmed);
}

KXPangoFont::KXPangoFont(const KXFontSpec& spec) : m_description(pango_font_description_new())
{
    const std::string family = ResolveFamily(spec.face);
    pango_font_description_set_family(m_description, family.c_str());
    pango_font_description_set_weight(m_description, spec.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    const int cell = spec.cellHeight > 0 ? spec.cellHeight : 1;
    // With a ratio of 1.32, a cell height of 33 asks for an em of 25 pixels.
    const double em = cell / CellRatio(family);
    // An absolute size is in device units, so the result does not depend on the screen's DPI as a
    // point size would.
    pango_font_description_set_absolute_size(m_description, em * PANGO_SCALE);
}

KXPangoFont::~KXPangoFont()
{
    pango_font_description_free(m_description);
}
