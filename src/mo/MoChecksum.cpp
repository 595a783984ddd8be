#include "mo/MoChecksum.h"

#include <new>

#include "mo/MoChecksum_CRC.h"
#include "mo/MoChecksum_MD5.h"
#include "mo/MoChecksum_SHA1.h"

namespace {

// Built in place on first use and never destroyed, so a caller running during exit
// still finds it.
template <typename T>
const MoChecksum* Instance()
{
    alignas(T) static unsigned char storage[sizeof(T)];
    static const T* instance = new (storage) T();
    return instance;
}

} // namespace

bool MoChecksum::HashString(const std::string& text, unsigned char* digest) const
{
    if (text.empty() || !digest)
        return false;
    return HashBuffer(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
}

const MoChecksum* MoGetChecksum(int type)
{
    switch (type) {
    case MoChecksum_CRC::kType:
        return Instance<MoChecksum_CRC>();
    case MoChecksum_MD5::kType:
        return Instance<MoChecksum_MD5>();
    case MoChecksum_SHA1::kType:
        return Instance<MoChecksum_SHA1>();
    default:
        return nullptr;
    }
}
