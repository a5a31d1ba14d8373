/*
 * Opens one session's ISO 9660 tree from an image file and hands out its identifiers, directory
 * listings and file contents. open() imports the tree into the image object behind image_, which
 * the destructor releases, so node pointers from root() and list() are valid only while the
 * IsoFileSystem lives. File data is pulled through the read() template, which calls readInto()
 * until it yields zero bytes and ends with closeStream().
 */
#include "IsoFileSystem.h"

extern "C" {
#include <libisofs/libisofs.h>
}

#include <mutex>

namespace vdrive {

namespace {

// The once flag lets open() call this on every use, even from several threads, while the library
// is set up a single time.
void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        iso_init();
        // Problems are reported through return codes; nothing goes to stderr.
        char never[] = "NEVER";
        char empty[] = "";
        iso_set_msgs_severities(never, never, empty);
    });
}

// libisofs returns null for an identifier that is not set, and building a std::string from null is
// undefined.
std::string text(const char* s) {
    return s ? std::string(s) : std::string();
}

std::string describe(int code) {
    const char* msg = iso_error_to_msg(code);
    return msg ? msg : "unknown libisofs error";
}

}  // namespace

std::unique_ptr<IsoFileSystem> IsoFileSystem::open(const std::string& path, uint32_t startBlock,
                                                   std::string& error) {
    initLibrary();
    std::unique_ptr<IsoFileSystem> fs(new IsoFileSystem());
    IsoDataSource* src = nullptr;
    int r = iso_data_source_new_from_file(path.c_str(), &src);
    if (r < 0) {
        error = "cannot open " + path + ": " + describe(r);
        return nullptr;
    }
    IsoReadOpts* opts = nullptr;
    r = iso_read_opts_new(&opts, 0);
    if (r < 0) {
        iso_data_source_unref(src);
        error = describe(r);
        return nullptr;
    }
    iso_read_opts_set_start_block(opts, startBlock);
    // The image goes straight into fs, so the error returns below release it through the
    // destructor.
    r = iso_image_new("medium", &fs->image_);
    if (r < 0) {
        iso_read_opts_free(opts);
        iso_data_source_unref(src);
        error = describe(r);
        return nullptr;
    }
    IsoReadImageFeatures* features = nullptr;
    r = iso_image_import(fs->image_, src, opts, &features);
    // Both are released whether or not the import worked; libisofs holds its own reference to the
    // source for later file reads.
    iso_read_opts_free(opts);
    iso_data_source_unref(src);
    if (r < 0) {
        error =
            "no ISO 9660 file system at block " + std::to_string(startBlock) + ": " + describe(r);
        return nullptr;
    }
    if (features) {
        fs->blocks_ = iso_read_image_features_get_size(features);
        fs->rockRidge_ = iso_read_image_features_has_rockridge(features) != 0;
        fs->joliet_ = iso_read_image_features_has_joliet(features) != 0;
        iso_read_image_features_destroy(features);
    }
    return fs;
}

IsoFileSystem::~IsoFileSystem() {
    if (image_) iso_image_unref(image_);
}

std::string IsoFileSystem::preparerId() const {
    return text(iso_image_get_data_preparer_id(image_));
}
std::string IsoFileSystem::volumeId() const {
    return text(iso_image_get_volume_id(image_));
}
std::string IsoFileSystem::publisherId() const {
    return text(iso_image_get_publisher_id(image_));
}

Iso_Node* IsoFileSystem::root() const {
    return reinterpret_cast<Iso_Node*>(iso_image_get_root(image_));
}

// A node that is not a directory, or one whose children cannot be iterated, gives an empty list,
// just like an empty directory.
std::vector<IsoFileSystem::Entry> IsoFileSystem::list(Iso_Node* dir) const {
    std::vector<Entry> entries;
    if (!dir) dir = root();
    if (iso_node_get_type(dir) != LIBISO_DIR) return entries;
    IsoDirIter* iter = nullptr;
    if (iso_dir_get_children(reinterpret_cast<IsoDir*>(dir), &iter) != 1) return entries;
    IsoNode* node = nullptr;
    while (iso_dir_iter_next(iter, &node) == 1) {
        Entry e;
        e.name = text(iso_node_get_name(node));
        e.node = node;
        e.directory = iso_node_get_type(node) == LIBISO_DIR;
        e.file = iso_node_get_type(node) == LIBISO_FILE;
        // Other node types, such as symbolic links, have no content stream, so the cast would be
        // wrong for them; their size stays 0.
        if (e.file)
            e.size = iso_stream_get_size(iso_file_get_stream(reinterpret_cast<IsoFile*>(node)));
        entries.push_back(e);
    }
    iso_dir_iter_free(iter);
    return entries;
}

// `stream` is the caller's cursor: null makes this call open the file, and later calls read on
// from there. True with `got` 0 means end of file. After a failed read the stream is still open,
// so the caller must close it.
bool IsoFileSystem::readInto(Iso_Node* file, char* buf, size_t size, size_t& got, void*& stream,
                             std::string& error) const {
    got = 0;
    if (!stream) {
        IsoStream* s = iso_file_get_stream(reinterpret_cast<IsoFile*>(file));
        int r = iso_stream_open(s);
        if (r < 0) {
            error = describe(r);
            return false;
        }
        stream = s;
    }
    int r = iso_stream_read(static_cast<IsoStream*>(stream), buf, size);
    if (r < 0) {
        error = describe(r);
        return false;
    }
    got = static_cast<size_t>(r);
    return true;
}

void IsoFileSystem::closeStream(void* stream) const {
    if (stream) iso_stream_close(static_cast<IsoStream*>(stream));
}

}  // namespace vdrive
