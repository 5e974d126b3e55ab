// Where extraction writes: folders and files below one root folder, reached element by element
// without following any link that already exists below the root, so no entry can reach outside.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/result.h"

namespace kcm {

class ExtractTarget {
public:
    // The root is created (with its parents) before the first write, not before.
    explicit ExtractTarget(fs::path root);
    ~ExtractTarget();
    ExtractTarget(const ExtractTarget&) = delete;
    ExtractTarget& operator=(const ExtractTarget&) = delete;

    // Creates the first count elements as folders below the root (permission 0755). An existing
    // link on the way fails with "Archivpfad verlässt das Ziel: <entry>".
    Status createFolders(const std::vector<std::string>& elements, size_t count, std::string_view entry);
    // Creates or truncates the file named by all elements (its parents must exist) with the
    // permission bits; a link in its place fails as above.
    Result<File> createFile(const std::vector<std::string>& elements, uint32_t permissions, std::string_view entry);

private:
    struct State;
    fs::path root_;
    std::unique_ptr<State> state_;
};

// The error for an entry that would be written through a link or outside the destination.
Error leavesDestination(std::string_view entry);

}  // namespace kcm
