#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "UIControl/KXSkinLocales.h"
#include "UIControl/KXSkinNode.h"

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
} // namespace tinyxml2

// The process-wide, read-only view of the skin XML (RCDATA 250) and the asset map (251).
// Loaded once on the user-interface thread before any window exists; no locking.
class KXSkinConfig {
public:
    static KXSkinConfig& Instance();
    KXSkinConfig();
    ~KXSkinConfig();
    KXSkinConfig(const KXSkinConfig&) = delete;
    KXSkinConfig& operator=(const KXSkinConfig&) = delete;

    // Loads both documents from the program's compiled-in resources. A failure leaves an
    // unloaded configuration.
    bool Initialize();
    bool IsLoaded() const { return m_loaded; }

    KXSkinNode GetSkinControlsNode() const;
    KXSkinNode GetGameInfoNode() const;
    KXSkinNode GetRootNode() const;

    uint32_t FindAssetId(const wchar_t* name) const;
    uint32_t FindAssetId(const std::wstring& name) const { return FindAssetId(name.c_str()); }

    std::wstring GetCurrentLocale() const;
    std::vector<std::wstring> GetSupportedLocales() const;
    std::wstring GetLocalText(const wchar_t* key, const std::wstring& def) const;
    bool SetLocale(const std::wstring& id);
    KXSkinLocales& Locales() { return m_locales; }
    const KXSkinLocales& Locales() const { return m_locales; }
    uint16_t GetLocaleFontResource() const;
    std::wstring GetLocaleFontName() const;

    int SkinResourceId() const { return m_skinResId; }
    int AssetMapResourceId() const { return m_assetMapResId; }

private:
    bool LoadAssetMap();
    void ResetState();

    std::unique_ptr<tinyxml2::XMLDocument> m_document;
    const tinyxml2::XMLElement* m_root = nullptr;
    KXSkinLocales m_locales;
    bool m_loaded = false;
    std::map<std::wstring, uint32_t> m_assetMap;
    int m_skinResId = 250;
    int m_assetMapResId = 251;
};

// Trim blanks, lower-case, backslashes to slashes: asset names ignore case and separators.
std::wstring KXSkinNormalizeAssetName(const std::wstring& name);
