#include "platform/draw/KXMemoryFont.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/fs/KXFileSystem.h"

namespace {

std::filesystem::path g_file;

// Pango caches what fontconfig told it, so without this call text drawing could miss an added font
// or keep using a removed one.
void FontsChanged()
{
    PangoFontMap* map = pango_cairo_font_map_get_default();
    if (PANGO_IS_FC_FONT_MAP(map))
        pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(map));
}

} // namespace

void KXMemoryFont::RemoveAdded()
{
    if (g_file.empty())
        return;
    // Clears all application fonts of the current fontconfig configuration, not just one file.
    FcConfigAppFontClear(nullptr);
    std::error_code ec;
    std::filesystem::remove(g_file, ec);
    // The folder can go only after its file, because remove deletes only empty directories. Errors
    // land in ec and are ignored.
    std::filesystem::remove(g_file.parent_path(), ec);
    g_file.clear();
    FontsChanged();
}

int KXMemoryFont::Add(const uint8_t* data, size_t size)
{
    if (!data || size == 0)
        return 0;
    const char* tmp = std::getenv("TMPDIR");
    std::string dirTemplate = std::string(tmp && *tmp ? tmp : "/tmp") + "/kxfont-XXXXXX";
    // mkdtemp replaces the X characters in place and creates a folder only this user can enter.
    if (!::mkdtemp(dirTemplate.data()))
        return 0;
    const std::filesystem::path dir = dirTemplate;
    std::string fileTemplate = (dir / "font-XXXXXX").string();
    const int fd = ::mkstemp(fileTemplate.data());
    std::error_code ec;
    if (fd < 0) {
        std::filesystem::remove(dir, ec);
        return 0;
    }
    const bool written = KXFileSystem::WriteAll(fd, data, size);
    ::close(fd);
    int faces = 0;
    if (written) {
        FcBlanks* blanks = nullptr;
        // Queried for the face count and as proof that the bytes parse as a font; the pattern
        // itself is not kept.
        FcPattern* pattern = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(fileTemplate.c_str()), 0, blanks, &faces);
        if (pattern)
            FcPatternDestroy(pattern);
        else
            faces = 0;
        if (faces > 0 && !FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(fileTemplate.c_str())))
            faces = 0;
    }
    if (faces <= 0) {
        std::filesystem::remove(fileTemplate, ec);
        std::filesystem::remove(dir, ec);
        return 0;
    }
    g_file = fileTemplate;
    FontsChanged();
    return faces;
}
