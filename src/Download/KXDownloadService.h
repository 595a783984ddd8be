#pragma once

namespace KXEngine {

// Fetches every file the engine needs; it has no state of its own.
class KXDownloadService {
};

} // namespace KXEngine
