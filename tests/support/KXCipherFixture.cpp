/*
 * Makes enciphered test files by handing the body and its CRC text to MoRepairInfoWriter and
 * turning a refusal into an exception.
 */
#include "support/KXCipherFixture.h"

#include <fstream>
#include <stdexcept>

#include "mo/MoRepairInfoWriter.h"

std::string KXCipherCrcText(const std::string& plain)
{
    return MoRepairInfoWriter::CrcText(plain);
}

std::string KXEncipherBytes(const std::string& plain)
{
    return KXEncipherBytes(plain, KXCipherCrcText(plain));
}

std::string KXEncipherBytes(const std::string& plain, const std::string& headerCrc)
{
    std::string out = MoRepairInfoWriter::Encipher(plain, headerCrc);
    // An empty result is how Encipher refuses a CRC text, so it must not be passed on as file
    // content.
    if (out.empty())
        throw std::invalid_argument("header CRC text must have 8 characters");
    return out;
}

void KXWriteEncipheredFile(const std::filesystem::path& path, const std::string& plain)
{
    // A bare file name has no parent, and there is then no folder to create.
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    const std::string bytes = KXEncipherBytes(plain);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}
