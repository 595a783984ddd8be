#include "UIControl/KXSkinConfig.h"

#include <tinyxml2.h>

#include "common/KXLog.h"
#include "common/KXStringUtil.h"
#include "platform/resources/KXResourceTable.h"

namespace {

// Asset ids are 16-bit resource ids; a larger one is a broken map, not an image.
constexpr uint32_t kMaxAssetId = 65535;

// Leading blanks, then decimal digits; false when none or when the value passes the limit.
bool ParseAssetId(const char* text, uint32_t& out)
{
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        ++p;
    if (*p < '0' || *p > '9')
        return false;
    uint64_t value = 0;
    // Reading stops at the first other character, so "12px" gives 12. Testing the limit after each
    // digit also keeps a long run of digits from overflowing the 64-bit value.
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > kMaxAssetId)
            return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}

} // namespace

// For example, " Img\Bar.PNG " becomes "img/bar.png". The map's keys and the names looked up both
// pass through here, which is what makes them match.
std::wstring KXSkinNormalizeAssetName(const std::wstring& name)
{
    std::wstring out = ToLowerCopy(TrimmedCopy(name));
    for (wchar_t& c : out) {
        if (c == L'\\')
            c = L'/';
    }
    return out;
}

KXSkinConfig& KXSkinConfig::Instance()
{
    static KXSkinConfig config;
    return config;
}

KXSkinConfig::KXSkinConfig() = default;
KXSkinConfig::~KXSkinConfig() = default;

// The locales drop their pointer into the old document before that document is replaced. The asset
// map is cleared in LoadAssetMap instead.
void KXSkinConfig::ResetState()
{
    m_loaded = false;
    m_locales.Reset();
    m_root = nullptr;
    m_document = std::make_unique<tinyxml2::XMLDocument>();
    m_skinResId = 250;
    m_assetMapResId = 251;
}

// A missing resource, broken XML or a wrong root element fails the whole load, while a bad entry
// is only skipped. The document can be local because only names and ids are copied out of it.
bool KXSkinConfig::LoadAssetMap()
{
    m_assetMap.clear();
    const auto bytes = KXFindResource(static_cast<uint32_t>(m_assetMapResId), KX_RT_RCDATA);
    if (bytes.empty())
        return false;
    tinyxml2::XMLDocument doc;
    if (doc.Parse(reinterpret_cast<const char*>(bytes.data()), bytes.size()) != tinyxml2::XML_SUCCESS) {
        KX_LOG_ERROR("asset map xml parse failed: %s", doc.ErrorStr());
        return false;
    }
    const tinyxml2::XMLElement* root = doc.RootElement();
    if (!root || std::string(root->Name()) != "skin_asset_map")
        return false;
    for (const tinyxml2::XMLElement* a = root->FirstChildElement("asset"); a; a = a->NextSiblingElement("asset")) {
        const char* name = a->Attribute("name");
        const char* idText = a->Attribute("id");
        if (!name || !idText || !*idText)
            continue;
        uint32_t id = 0;
        if (!ParseAssetId(idText, id)) {
            KX_LOG_WARN("asset %s has an unusable id %s", name, idText);
            continue;
        }
        // 0 is what FindAssetId returns for an unknown name, so it cannot serve as an id.
        if (id == 0)
            continue;
        const std::wstring key = KXSkinNormalizeAssetName(Utf8ToCString(name));
        if (key.empty())
            continue;
        // If two names normalize to the same key, the later entry wins.
        m_assetMap[key] = id;
    }
    return true;
}

bool KXSkinConfig::Initialize()
{
    ResetState();
    if (!LoadAssetMap()) {
        m_document.reset();
        return false;
    }
    const auto bytes = KXFindResource(static_cast<uint32_t>(m_skinResId), KX_RT_RCDATA);
    if (bytes.empty()) {
        m_document.reset();
        return false;
    }
    if (m_document->Parse(reinterpret_cast<const char*>(bytes.data()), bytes.size()) != tinyxml2::XML_SUCCESS) {
        KX_LOG_ERROR("skin xml parse failed: %s", m_document->ErrorStr());
        m_document.reset();
        return false;
    }
    const tinyxml2::XMLElement* root = m_document->FirstChildElement();
    if (!root || std::string(root->Name()) != "kxskin_config" || !root->FirstChildElement("locales") ||
        !root->FirstChildElement("skin_controls") || !m_locales.Load(root->FirstChildElement("locales"))) {
        m_document.reset();
        m_locales.Reset();
        return false;
    }
    m_root = root;
    m_loaded = true;
    return true;
}

KXSkinNode KXSkinConfig::GetRootNode() const
{
    return m_loaded ? KXSkinNode(this, m_root) : KXSkinNode();
}

KXSkinNode KXSkinConfig::GetSkinControlsNode() const
{
    return GetRootNode().GetChild("skin_controls");
}

KXSkinNode KXSkinConfig::GetGameInfoNode() const
{
    return GetRootNode().GetChild("game_info");
}

// Returns 0 for a null, empty or unknown name. It consults only the asset map, not m_loaded.
uint32_t KXSkinConfig::FindAssetId(const wchar_t* name) const
{
    if (!name || !*name)
        return 0;
    auto it = m_assetMap.find(KXSkinNormalizeAssetName(name));
    return it == m_assetMap.end() ? 0 : it->second;
}

std::wstring KXSkinConfig::GetCurrentLocale() const
{
    return m_loaded ? m_locales.GetCurrentLocale() : std::wstring();
}

std::vector<std::wstring> KXSkinConfig::GetSupportedLocales() const
{
    return m_loaded ? m_locales.GetSupportedLocales() : std::vector<std::wstring>();
}

std::wstring KXSkinConfig::GetLocalText(const wchar_t* key, const std::wstring& def) const
{
    if (!m_loaded || !key)
        return def;
    return m_locales.GetText(key, def);
}

bool KXSkinConfig::SetLocale(const std::wstring& id)
{
    return m_locales.SetLocale(id);
}

uint16_t KXSkinConfig::GetLocaleFontResource() const
{
    if (!m_loaded || m_locales.GetFontFamily().empty())
        return 0;
    // The font family is an asset name here. The cast loses nothing because ids above 65535 were
    // refused on loading; an unknown name gives 0.
    return static_cast<uint16_t>(FindAssetId(m_locales.GetFontFamily()));
}

std::wstring KXSkinConfig::GetLocaleFontName() const
{
    return m_loaded ? m_locales.GetFontName() : std::wstring();
}
