#pragma once

#include <string>

#include "platform/draw/KXFontSpec.h"

typedef struct _PangoFontDescription PangoFontDescription;

// The Pango description of a KXFontSpec. The skins' default face (Microsoft YaHei) and its
// English name are drawn with the installed CJK face.
class KXPangoFont {
public:
    explicit KXPangoFont(const KXFontSpec& spec);
    ~KXPangoFont();
    KXPangoFont(const KXPangoFont&) = delete;
    KXPangoFont& operator=(const KXPangoFont&) = delete;

    PangoFontDescription* Description() const { return m_description; }

    // The family Pango is asked for in place of a skin's face name.
    static std::string ResolveFamily(const std::wstring& face);

private:
    PangoFontDescription* m_description;
};
