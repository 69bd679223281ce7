#include "shell/update/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <set>

namespace shell::update {

namespace fs = std::filesystem;

namespace {

struct ReadCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
  void operator()(archive* a) const { archive_write_free(a); }
};

// The path's components, with "." dropped; nothing when a component is "..",
// the path is absolute or it is empty.
std::optional<std::vector<std::string>> relative_components(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out.emplace_back(part);
    start = end + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::string join(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

// A link target resolved lexically from the link's folder stays inside.
bool link_stays_inside(const std::vector<std::string>& link, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  std::size_t depth = link.size() - 1;  // folder of the link
  std::size_t start = 0;
  while (start <= target.size()) {
    auto end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    auto part = target.substr(start, end - start);
    if (part == "..") {
      if (depth == 0) return false;
      --depth;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

std::string archive_text(archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "unknown error";
}

}  // namespace

Result<void> extract_safely(const fs::path& archive_path, const fs::path& into, const ExtractLimits& limits) {
  (void)limits;
  std::unique_ptr<archive, ReadCloser> in(archive_read_new());
  std::unique_ptr<archive, WriteCloser> out(archive_write_disk_new());
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  archive_read_support_format_gnutar(in.get());
  // Our own checks come first; libarchive's guards stay on as a second line.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_filename(in.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK)
    return Error{"the update archive cannot be read: " + archive_text(in.get())};
  std::set<std::string> seen, links;
  std::size_t entries = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return Error{"the update archive is damaged: " + archive_text(in.get())};
    const char* raw = archive_entry_pathname(entry);
    std::string name = raw ? raw : "";
    auto parts = relative_components(name);
    if (!parts) return Error{"the update archive has an unsafe path: " + name};
    std::string clean = join(*parts, parts->size());
    for (std::size_t i = 1; i < parts->size(); ++i)
      if (links.count(join(*parts, i))) return Error{"the update archive has a path through a link: " + name};
    if (!seen.insert(clean).second) return Error{"the update archive names a path twice: " + name};
    if (archive_entry_hardlink(entry)) return Error{"the update archive has a hard link: " + name};
    auto type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_stays_inside(*parts, target))
        return Error{"the update archive has a link leading out: " + name};
      links.insert(clean);
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return Error{"the update archive has an entry that is not a file, folder or link: " + name};
    }
    archive_entry_set_pathname(entry, (into / clean).c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return Error{"the update cannot be extracted: " + archive_text(out.get())};
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    while ((r = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK)
      if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
        return Error{"the update cannot be extracted: " + archive_text(out.get())};
    if (r != ARCHIVE_EOF) return Error{"the update archive is damaged: " + archive_text(in.get())};
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return Error{"the update cannot be extracted: " + archive_text(out.get())};
    ++entries;
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    return Error{"the update cannot be extracted: " + archive_text(out.get())};
  if (entries == 0) return Error{"the update archive is empty"};
  return {};
}

}  // namespace shell::update
