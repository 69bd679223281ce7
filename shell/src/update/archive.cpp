#include "shell/update/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

namespace shell::update {

namespace fs = std::filesystem;

namespace {

struct ReadCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using EntryPtr = std::unique_ptr<archive_entry, EntryFree>;

// The path's components split at '/', empty ones dropped.
std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The path's components with "." dropped (none at all for the archive's
// root, "." or "./"); nothing when a component is "..", the path is absolute
// or it is empty.
std::optional<std::vector<std::string>> relative_components(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::vector<std::string> out;
  for (auto part : split(path)) {
    if (part == "..") return std::nullopt;
    if (part != ".") out.emplace_back(part);
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

std::string archive_text(archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "unknown error";
}

enum class Kind { folder, file, link };

// What the archive makes at a path ("" is the root). A folder that only an
// entry below it implies remembers that entry, to name it when a later
// entry makes the folder something else.
struct Node {
  Kind kind;
  bool named;
  std::string first_below;
};

struct Link {
  std::vector<std::string> parts;
  std::string name, target;
  EntryPtr entry;  // written last, once every link is judged
};

class Extraction {
 public:
  Extraction(fs::path into, const ExtractLimits& limits) : into_(std::move(into)), limits_(limits) {
    nodes_.emplace("", Node{Kind::folder, false, {}});
  }

  Result<void> run(const fs::path& archive_path) {
    archive_read_support_filter_gzip(in_.get());
    archive_read_support_format_tar(in_.get());
    archive_read_support_format_gnutar(in_.get());
    // Our own checks come first; libarchive's guards stay on as a second
    // line (the folder's path is canonical, so no link of its own trips
    // the symlink guard).
    archive_write_disk_set_options(out_.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_NO_OVERWRITE);
    if (archive_read_open_filename(in_.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK)
      return Error{"the update archive cannot be read: " + archive_text(in_.get())};
    for (;;) {
      archive_entry* entry = nullptr;
      int r = archive_read_next_header(in_.get(), &entry);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK) return Error{"the update archive is damaged: " + archive_text(in_.get())};
      if (auto ok = take(entry); !ok) return ok;
    }
    // Links go in last: until then no entry can be written through one, and
    // each target is judged against the whole archive.
    for (const auto& link : links_)
      if (!stays_inside(link.parts, link.target))
        return Error{"the update archive has a link leading out: " + link.name + " -> " + link.target};
    for (const auto& link : links_)
      if (auto ok = write_header(link.entry.get()); !ok) return ok;
    if (archive_write_close(out_.get()) != ARCHIVE_OK)
      return Error{"the update cannot be extracted: " + archive_text(out_.get())};
    if (made_ == 0) return Error{"the update archive is empty"};
    return {};
  }

 private:
  Result<void> take(archive_entry* entry) {
    if (++entries_ > limits_.max_entries)
      return Error{"the update archive has more than " + std::to_string(limits_.max_entries) + " entries"};
    const char* raw = archive_entry_pathname(entry);
    std::string name = raw ? raw : "";
    auto parts = relative_components(name);
    if (!parts) return Error{"the update archive has an unsafe path: " + name};
    std::string clean = join(*parts, parts->size());
    // libarchive would chdir() the whole process to reach a longer path.
    if ((into_ / clean).native().size() >= PATH_MAX)
      return Error{"the update archive has a path too long: " + name.substr(0, 200) + "..."};
    for (std::size_t i = 1; i < parts->size(); ++i) {
      auto above = nodes_.find(join(*parts, i));
      if (above == nodes_.end()) break;  // nor anything further down
      if (above->second.kind == Kind::link) return Error{"the update archive has a path through a link: " + name};
      if (above->second.kind == Kind::file) return Error{"the update archive has a path through a file: " + name};
    }
    auto known = nodes_.find(clean);
    if (known != nodes_.end() && known->second.named) return Error{"the update archive names a path twice: " + name};
    if (archive_entry_hardlink(entry)) return Error{"the update archive has a hard link: " + name};
    auto type = archive_entry_filetype(entry);
    if (type != AE_IFLNK && type != AE_IFREG && type != AE_IFDIR)
      return Error{"the update archive has an entry that is not a file, folder or link: " + name};
    if (parts->empty()) {
      if (type != AE_IFDIR) return Error{"the update archive has a root entry that is not a folder: " + name};
      known->second.named = true;  // the folder itself: nothing to make
      return {};
    }
    if (known != nodes_.end() && type == AE_IFLNK)
      return Error{"the update archive has a path through a link: " + known->second.first_below};
    if (known != nodes_.end() && type == AE_IFREG)
      return Error{"the update archive has a path through a file: " + known->second.first_below};
    for (std::size_t i = 1; i < parts->size(); ++i)
      if (auto ok = imply_folder(join(*parts, i), name); !ok) return ok;
    ++made_;
    archive_entry_set_pathname(entry, (into_ / clean).c_str());
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      nodes_[clean] = Node{Kind::link, true, {}};
      links_.push_back(Link{*parts, name, target ? target : "", EntryPtr(archive_entry_clone(entry))});
      if (!links_.back().entry) return Error{"the update cannot be extracted: out of memory"};
      return {};
    }
    if (type == AE_IFDIR) {
      bool made = nodes_.count(clean) > 0;  // for an entry below it
      nodes_[clean] = Node{Kind::folder, true, {}};
      if (made) return {};
      archive_entry_set_perm(entry, folder_mode(archive_entry_perm(entry)));
      archive_entry_set_size(entry, 0);
      return write_header(entry);
    }
    nodes_[clean] = Node{Kind::file, true, {}};
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    return write_file(entry, name);
  }

  // Files get no group or world write and no set-id or sticky bits; folders
  // stay the owner's to fill and, in a later update, to remove.
  static mode_t folder_mode(mode_t mode) { return (mode & 0755) | 0700; }

  Result<void> imply_folder(const std::string& clean, const std::string& below) {
    if (nodes_.count(clean)) return {};
    nodes_.emplace(clean, Node{Kind::folder, false, below});
    EntryPtr entry(archive_entry_new());
    if (!entry) return Error{"the update cannot be extracted: out of memory"};
    archive_entry_set_pathname(entry.get(), (into_ / clean).c_str());
    archive_entry_set_filetype(entry.get(), AE_IFDIR);
    archive_entry_set_perm(entry.get(), folder_mode(0755));
    return write_header(entry.get());
  }

  Result<void> write_header(archive_entry* entry) {
    if (archive_write_header(out_.get(), entry) != ARCHIVE_OK || archive_write_finish_entry(out_.get()) != ARCHIVE_OK)
      return Error{"the update cannot be extracted: " + archive_text(out_.get())};
    return {};
  }

  // Charges `bytes` to the archive's budget.
  Result<void> charge(std::uint64_t bytes) {
    if (bytes > limits_.max_bytes - bytes_)
      return Error{"the update archive has more than " + std::to_string(limits_.max_bytes) + " bytes of data"};
    bytes_ += bytes;
    return {};
  }

  // The file's declared size is charged before anything is written (a
  // sparse file counts at its full size: that is what it takes once
  // filled); data the header did not announce is refused, or charged where
  // the header gives no size.
  Result<void> write_file(archive_entry* entry, const std::string& name) {
    bool sized = archive_entry_size_is_set(entry);
    la_int64_t declared = archive_entry_size(entry);
    if (sized && declared < 0) return Error{"the update archive is damaged: a negative size for " + name};
    std::uint64_t charged = sized ? static_cast<std::uint64_t>(declared) : 0;
    if (auto ok = charge(charged); !ok) return ok;
    if (archive_write_header(out_.get(), entry) != ARCHIVE_OK)
      return Error{"the update cannot be extracted: " + archive_text(out_.get())};
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int r;
    while ((r = archive_read_data_block(in_.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      if (offset < 0 || size > INT64_MAX - static_cast<std::uint64_t>(offset))
        return Error{"the update archive is damaged: a bad data offset in " + name};
      std::uint64_t end = static_cast<std::uint64_t>(offset) + size;
      if (end > charged) {
        if (sized) return Error{"the update archive has data past the end of a file: " + name};
        if (auto ok = charge(end - charged); !ok) return ok;
        charged = end;
      }
      if (archive_write_data_block(out_.get(), block, size, offset) != ARCHIVE_OK)
        return Error{"the update cannot be extracted: " + archive_text(out_.get())};
    }
    if (r != ARCHIVE_EOF) return Error{"the update archive is damaged: " + archive_text(in_.get())};
    if (archive_write_finish_entry(out_.get()) != ARCHIVE_OK)
      return Error{"the update cannot be extracted: " + archive_text(out_.get())};
    return {};
  }

  Kind kind_of(const std::string& clean) const {
    auto it = nodes_.find(clean);
    return it == nodes_.end() ? Kind::link : it->second.kind;  // unknown: as untrusted as a link
  }

  // Walks `target` from the link's folder over what the archive makes, as
  // the kernel would resolve it: each step before the last must be a real
  // folder of the archive (not a link, not unknown) and `..` never climbs
  // above the root. The last step may be anything; a link there is judged
  // on its own.
  bool stays_inside(const std::vector<std::string>& link, std::string_view target) const {
    if (target.empty() || target.front() == '/') return false;
    std::vector<std::string> at(link.begin(), link.end() - 1);
    auto steps = split(target);
    bool folder_wanted = target.back() == '/';  // "x/" must be a folder too
    for (std::size_t i = 0; i < steps.size(); ++i) {
      bool last = i + 1 == steps.size() && !folder_wanted;
      if (steps[i] == ".") continue;
      if (steps[i] == "..") {
        if (at.empty()) return false;
        at.pop_back();
        continue;
      }
      at.emplace_back(steps[i]);
      if (!last && kind_of(join(at, at.size())) != Kind::folder) return false;
    }
    return true;
  }

  fs::path into_;
  const ExtractLimits& limits_;
  std::unique_ptr<archive, ReadCloser> in_{archive_read_new()};
  std::unique_ptr<archive, WriteCloser> out_{archive_write_disk_new()};
  std::map<std::string, Node> nodes_;
  std::vector<Link> links_;
  std::uint64_t entries_ = 0, bytes_ = 0;
  std::size_t made_ = 0;
};

}  // namespace

Result<void> extract_safely(const fs::path& archive_path, const fs::path& into, const ExtractLimits& limits) {
  std::error_code ec;
  auto folder = fs::canonical(into, ec);
  if (ec) return Error{"the update cannot be extracted: " + into.string() + ": " + ec.message()};
  return Extraction(folder, limits).run(archive_path);
}

}  // namespace shell::update
