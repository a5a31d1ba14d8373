// Read access to an ISO 9660 file system on a medium image, through
// libisofs.  A multisession medium holds one file system per session; the
// one opened is the one whose volume descriptors follow `startBlock`.
#ifndef TARVEX_VDRIVE_ISO_FILE_SYSTEM_H
#define TARVEX_VDRIVE_ISO_FILE_SYSTEM_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct Iso_Image;
struct Iso_Node;
struct Iso_Dir;

namespace vdrive {

class IsoFileSystem {
public:
    struct Entry {
        std::string name;
        bool directory = false;
        bool file = false;
        int64_t size = 0;
        Iso_Node* node = nullptr;  // owned by the image
    };

    // Opens the file system; on failure returns null and sets `error`.
    static std::unique_ptr<IsoFileSystem> open(const std::string& path, uint32_t startBlock,
                                               std::string& error);
    ~IsoFileSystem();
    IsoFileSystem(const IsoFileSystem&) = delete;
    IsoFileSystem& operator=(const IsoFileSystem&) = delete;

    std::string preparerId() const;
    std::string volumeId() const;
    std::string publisherId() const;
    uint32_t volumeBlocks() const { return blocks_; }
    bool rockRidge() const { return rockRidge_; }
    bool joliet() const { return joliet_; }

    // The root directory, and the entries of a directory node (null: root).
    Iso_Node* root() const;
    std::vector<Entry> list(Iso_Node* dir) const;

    // Streams a file's content; `sink(data, size)` returns false to stop.
    // Returns false with `error` set when the data cannot be read.
    template <class Sink>
    bool read(Iso_Node* file, Sink&& sink, std::string& error) const;
    bool readInto(Iso_Node* file, char* buf, size_t size, size_t& got, void*& stream,
                  std::string& error) const;
    void closeStream(void* stream) const;

private:
    IsoFileSystem() = default;
    Iso_Image* image_ = nullptr;
    uint32_t blocks_ = 0;
    bool rockRidge_ = false;
    bool joliet_ = false;
};

template <class Sink>
bool IsoFileSystem::read(Iso_Node* file, Sink&& sink, std::string& error) const {
    std::vector<char> buf(256 * 1024);
    void* stream = nullptr;
    for (;;) {
        size_t got = 0;
        if (!readInto(file, buf.data(), buf.size(), got, stream, error)) {
            closeStream(stream);
            return false;
        }
        if (got == 0) break;
        if (!sink(buf.data(), got)) break;
    }
    closeStream(stream);
    return true;
}

}  // namespace vdrive

#endif  // TARVEX_VDRIVE_ISO_FILE_SYSTEM_H
