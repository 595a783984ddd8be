/*
 * Collects descriptions of entries and turns them into an archive in one go when Write is called.
 * libzip reads the contents only in zip_close, so the stored bytes and the source files must stay
 * unchanged until then. A libzip error after opening goes through Fail, which drops the archive
 * and throws. ReplaceBytes works apart from this, on a finished file.
 */
#include "support/KXZipFixture.h"

#include <fstream>
#include <stdexcept>
#include <utility>

#include <zip.h>

#include "support/KXTempDir.h"

namespace {

zip_int32_t ToLibzip(KXZipFixture::Method method)
{
    switch (method) {
    case KXZipFixture::Method::kStore:
        return ZIP_CM_STORE;
    case KXZipFixture::Method::kDeflate:
        return ZIP_CM_DEFLATE;
    case KXZipFixture::Method::kBzip2:
        return ZIP_CM_BZIP2;
    }
    return ZIP_CM_DEFLATE;
}

[[noreturn]] void Fail(zip_t* archive, const std::string& what)
{
    // The error text belongs to the archive, so it is copied into the message before zip_discard
    // frees it.
    std::string message = what;
    if (archive) {
        message += ": ";
        message += zip_strerror(archive);
        zip_discard(archive);
    }
    throw std::runtime_error(message);
}

} // namespace

KXZipFixture::KXZipFixture(std::filesystem::path zipPath) : m_path(std::move(zipPath)) {}

KXZipFixture& KXZipFixture::AddFile(const std::string& name, std::string bytes, const EntryOptions& options)
{
    m_entries.push_back(Entry{name, std::move(bytes), {}, false, options});
    return *this;
}

// Stores only the path; the file has to exist by the time Write runs, and a missing one is
// reported there.
KXZipFixture& KXZipFixture::AddFileFrom(const std::string& name, const std::filesystem::path& source,
                                        const EntryOptions& options)
{
    m_entries.push_back(Entry{name, {}, source, false, options});
    return *this;
}

KXZipFixture& KXZipFixture::AddFolder(const std::string& name, const EntryOptions& options)
{
    m_entries.push_back(Entry{name, {}, {}, true, options});
    return *this;
}

// Leaves the collected entries untouched, so it can be called again and builds the archive anew.
void KXZipFixture::Write() const
{
    if (m_path.has_parent_path())
        std::filesystem::create_directories(m_path.parent_path());
    int error = 0;
    zip_t* archive = zip_open(m_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        throw std::runtime_error("zip_open failed for " + m_path.string() + " code " + std::to_string(error));

    auto setHost = [&](const Entry& e, zip_uint64_t i) {
        // A Unix mode wins over dosHost when both are set.
        if (e.options.unixMode) {
            zip_uint32_t mode = *e.options.unixMode;
            // The mode goes into the upper 16 bits of the attributes. A file with 0755 has no type
            // bits, so it becomes 0100755, and the attributes 0x81ED0000.
            if ((mode & 0170000) == 0)
                mode |= e.folder ? 0040000 : 0100000;
            if (zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, mode << 16) < 0)
                Fail(archive, "zip_file_set_external_attributes " + e.name);
        } else if (e.options.dosHost &&
                   zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_DOS, e.folder ? 0x10 : 0x20) < 0) {
            Fail(archive, "zip_file_set_external_attributes " + e.name);
        }
    };
    for (const Entry& e : m_entries) {
        if (e.folder) {
            // The raw flag keeps libzip from checking or converting the name's encoding. Method,
            // level and password are not applied to folders.
            const zip_int64_t index = zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_RAW);
            if (index < 0)
                Fail(archive, "zip_dir_add " + e.name);
            setHost(e, static_cast<zip_uint64_t>(index));
            continue;
        }
        // The 0 after the size leaves the buffer's ownership with the entry; -1 as the length
        // takes the file up to its end.
        zip_source_t* source = e.source.empty() ? zip_source_buffer(archive, e.bytes.data(), e.bytes.size(), 0)
                                                : zip_source_file(archive, e.source.c_str(), 0, -1);
        if (!source)
            Fail(archive, "zip source for " + e.name);
        // Because of the overwrite flag, two files added under one name end up as one entry with
        // the later content.
        const zip_int64_t index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
        if (index < 0) {
            // The archive owns the source only once zip_file_add succeeds; after a failure it must
            // be freed here.
            zip_source_free(source);
            Fail(archive, "zip_file_add " + e.name);
        }
        const auto i = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(archive, i, ToLibzip(e.options.method),
                                     static_cast<zip_uint32_t>(e.options.level)) < 0)
            Fail(archive, "zip_set_file_compression " + e.name);
        setHost(e, i);
        if (!e.options.password.empty() &&
            zip_file_set_encryption(archive, i, ZIP_EM_TRAD_PKWARE, e.options.password.c_str()) < 0)
            Fail(archive, "zip_file_set_encryption " + e.name);
    }
    // Compression and writing happen in this call, so many errors surface only now. A failed close
    // leaves the archive open for Fail to discard.
    if (zip_close(archive) < 0)
        Fail(archive, "zip_close " + m_path.string());
}

void KXZipFixture::ReplaceBytes(const std::filesystem::path& zipPath, const std::string& from, const std::string& to)
{
    // Another length would shift the data behind it and break the offsets and name lengths
    // recorded in the archive.
    if (from.size() != to.size() || from.empty())
        throw std::runtime_error("ReplaceBytes needs two texts of one length");
    std::string bytes = KXReadFileBytes(zipPath);
    size_t count = 0;
    // The search goes on behind the new text, so a replacement that contains part of from is not
    // matched again. A name is normally found twice, in its local header and in the central
    // directory, and entry data that happens to match is changed too.
    for (size_t pos = bytes.find(from); pos != std::string::npos; pos = bytes.find(from, pos + to.size())) {
        bytes.replace(pos, from.size(), to);
        ++count;
    }
    if (count == 0)
        throw std::runtime_error("ReplaceBytes found nothing to replace in " + zipPath.string());
    std::ofstream out(zipPath, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("ReplaceBytes could not write " + zipPath.string());
}
