#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Install/KXInstallPackage.h"

namespace KXEngine {

// The package list of an install-information INI (section "Packages").
class KXInstallManifest {
public:
    using SectionMap = std::map<std::wstring, std::wstring>;

    // Slots and PackageNum come from the server; anything at or above this is a bad list.
    static constexpr int64_t kMaxPackageCount = 10000;
    // A zip bigger than this is taken for a bad line (keeps byte sums far from overflow).
    static constexpr int64_t kMaxZipBytes = int64_t{1} << 40;

    // Deciphers the file in place, then reads its packages; the list is cleared first.
    static bool LoadFromFile(const std::wstring& path, std::vector<KXInstallPackage>& packages);
    // The section "Packages" of a plain INI.
    static bool LoadPackagesFromPlainIni(const std::wstring& path, std::vector<KXInstallPackage>& packages);
    // The list from the section's pairs: slots 0 to PackageNum-1, in slot order.
    static bool LoadFromSectionMap(const SectionMap& section, std::vector<KXInstallPackage>& packages);
};

} // namespace KXEngine
