#pragma once

// Where a field of a game lives, by its key (CKXGameDataCenter::GetFieldClass).
enum class KXGameFieldClass : int {
    Unknown = 0,   // nowhere: reads and writes are refused
    Catalog = 1,   // the catalogue entry, read-only
    Registry = 2,  // the my-games entry, written through to the game key on request
    Transient = 3, // the my-games entry only
};
