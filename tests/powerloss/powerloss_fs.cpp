// powerloss_fs SOURCE MOUNTPOINT CUT RESULTS [FUSE options]: a file system
// in memory, loaded from the folder SOURCE, that loses power at its CUT-th
// change (0: never) and then writes out what a disk would still hold.
//
// Every file and folder has two states: the volatile one, which every
// request sees, and the durable one, which is what survives a power loss.
// Writes, truncates, creates, mkdirs, renames, unlinks and rmdirs change
// the volatile state only. A change becomes durable by a flush:
//   - fsync or fdatasync of a file: its writes and truncates so far;
//   - fsync of a folder (FUSE_FSYNCDIR): the entries made, removed and
//     renamed into it so far;
//   - nothing else. syncfs(2) on a FUSE mount does not reach the file
//     system: the kernel sends FUSE_SYNCFS only to virtiofs, and libfuse
//     3.14 has no operation for it (`-d` shows no request for a syncfs).
//     A program that flushes only with syncfs flushes nothing here.
// A rename is durable only once the folder of its new name is flushed (not
// by a flush of the file, nor of the folder it left): the strictest that
// ext4, XFS and btrfs allow, since each of them may commit a rename late
// but none splits it. A durable entry names the file's durable data: a file
// created, renamed into place and never flushed holds nothing, as on ext4
// with delayed allocation.
//
// A program's write arrives as one request per 128 KiB at most (FUSE's
// largest): each is a change of its own, so a power loss can keep part of
// a long write, as a disk keeps some of its sectors.
//
// Each request that changes anything counts as one change: a write, a
// truncate, a create, a mkdir, a rename, an unlink, an rmdir, a copy_file_
// range, a flush of a file or a folder. The CUT-th change and every later
// one fail with EIO: power is gone from that moment. At unmount the daemon
// writes into RESULTS:
//   durable/    the durable state: what the disk holds after the power loss
//               (without a cut: after a power loss once everything ran);
//   last-kept/  the durable state and the newest change that was not
//               flushed: a disk cache that wrote that one back early and
//               none of the changes before it;
//   clean/      the volatile state: what a clean unmount writes;
//   changes     a line per change: its number, kind, name and whether it
//               ended durable.
// The daemon prints "mounted" on standard output once the mount is in
// place, serves requests one at a time (so the counting is exact), and
// returns when unmounted (fusermount3 -u MOUNTPOINT) or sent SIGTERM.
// Reads and writes bypass the kernel's page cache (direct_io, no
// writeback cache), so every write of a program reaches it as it is made.

#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <linux/fs.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Node {
  bool folder = false;
  mode_t mode = 0644;
  std::string data;
  std::map<std::string, uint64_t> entries;
};

// Nodes by number; the root is node 1.
using Tree = std::map<uint64_t, Node>;
constexpr uint64_t kRoot = 1;

enum class Kind { kWrite, kTruncate, kLink, kUnlink, kRename, kFileSync, kFolderSync };

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kWrite: return "write";
    case Kind::kTruncate: return "truncate";
    case Kind::kLink: return "link";
    case Kind::kUnlink: return "unlink";
    case Kind::kRename: return "rename";
    case Kind::kFileSync: return "fsync";
    case Kind::kFolderSync: return "fsyncdir";
  }
  return "?";
}

// One change as the log replays it onto the durable state.
struct Change {
  Kind kind = Kind::kWrite;
  std::string name;  // as the request named it, for the log
  uint64_t node = 0;
  bool folderNode = false;
  uint64_t folder = 0;  // kLink, kUnlink, kRename: the folder of the name
  std::string entry;
  uint64_t toFolder = 0;  // kRename: the folder and entry of the new name
  std::string toEntry;
  uint64_t offset = 0;  // kWrite
  std::string bytes;
  uint64_t size = 0;  // kTruncate
  bool durable = false;
};

Tree initial;
Tree live;
uint64_t nextNode = 2;
std::vector<Change> changes;
uint64_t counted = 0;
uint64_t cut = 0;
bool lost = false;
// The name each file was last opened or made by, for the log: a request on
// an open file may come without one.
std::map<uint64_t, std::string> names;

std::string NameOf(const char* path, uint64_t id) {
  if (path != nullptr) return path;
  auto at = names.find(id);
  return at != names.end() ? at->second : "?";
}

// Counts a change; false (and power gone) from the CUT-th on.
bool Admit() {
  ++counted;
  if (cut != 0 && counted >= cut) lost = true;
  return !lost;
}

Node& Ensure(Tree& tree, uint64_t id, bool folder) {
  auto [at, added] = tree.try_emplace(id);
  if (added) at->second.folder = folder;
  return at->second;
}

void Apply(Tree& tree, const Change& c) {
  switch (c.kind) {
    case Kind::kWrite: {
      Node& node = Ensure(tree, c.node, false);
      if (node.data.size() < c.offset + c.bytes.size()) node.data.resize(c.offset + c.bytes.size());
      node.data.replace(c.offset, c.bytes.size(), c.bytes);
      break;
    }
    case Kind::kTruncate: Ensure(tree, c.node, false).data.resize(c.size); break;
    case Kind::kLink:
      Ensure(tree, c.node, c.folderNode);
      Ensure(tree, c.folder, true).entries[c.entry] = c.node;
      break;
    case Kind::kUnlink: {
      auto& entries = Ensure(tree, c.folder, true).entries;
      auto at = entries.find(c.entry);
      if (at != entries.end() && at->second == c.node) entries.erase(at);
      break;
    }
    case Kind::kRename: {
      auto& from = Ensure(tree, c.folder, true).entries;
      auto at = from.find(c.entry);
      if (at != from.end() && at->second == c.node) from.erase(at);
      Ensure(tree, c.node, c.folderNode);
      Ensure(tree, c.toFolder, true).entries[c.toEntry] = c.node;
      break;
    }
    case Kind::kFileSync:
    case Kind::kFolderSync: break;
  }
}

bool IsFlush(const Change& c) { return c.kind == Kind::kFileSync || c.kind == Kind::kFolderSync; }

// The durable state: the initial tree and every durable change in order;
// with `keepLast`, also the newest change that no flush made durable.
Tree Durable(bool keepLast) {
  const Change* last = nullptr;
  if (keepLast) {
    for (auto it = changes.rbegin(); it != changes.rend() && last == nullptr; ++it)
      if (!IsFlush(*it) && !it->durable) last = &*it;
  }
  Tree tree = initial;
  for (const Change& c : changes)
    if (c.durable || &c == last) Apply(tree, c);
  return tree;
}

void Record(Change change) {
  Apply(live, change);
  changes.push_back(std::move(change));
}

// The node a path names in the volatile state, or 0; `*parent` and
// `*leaf` say where its entry is (or would be).
uint64_t Find(const char* path, uint64_t* parent = nullptr, std::string* leaf = nullptr) {
  uint64_t at = kRoot;
  uint64_t up = 0;
  std::string name;
  std::stringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part.empty()) continue;
    if (at == 0) return 0;  // a folder on the way is missing
    const Node& node = live.at(at);
    if (!node.folder) {
      if (parent != nullptr) *parent = 0;
      return 0;
    }
    up = at;
    name = part;
    auto entry = node.entries.find(part);
    at = entry == node.entries.end() ? 0 : entry->second;
  }
  if (parent != nullptr) *parent = up;
  if (leaf != nullptr) *leaf = name;
  return at;
}

uint64_t Of(const char* path, fuse_file_info* fi) {
  if (fi != nullptr && fi->fh != 0) return fi->fh;
  return path != nullptr ? Find(path) : 0;
}

void Fill(uint64_t id, struct stat* st) {
  const Node& node = live.at(id);
  *st = {};
  st->st_ino = id;
  st->st_mode = (node.folder ? S_IFDIR : S_IFREG) | node.mode;
  st->st_nlink = node.folder ? 2 : 1;
  st->st_size = static_cast<off_t>(node.data.size());
  st->st_blksize = 4096;
  st->st_blocks = static_cast<blkcnt_t>((node.data.size() + 511) / 512);
  st->st_uid = getuid();
  st->st_gid = getgid();
}

void* Init(fuse_conn_info* conn, fuse_config* cfg) {
  // The kernel keeps nothing: no page cache, no cached names or sizes.
  cfg->direct_io = 1;
  cfg->kernel_cache = 0;
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->hard_remove = 1;  // no .fuse_hidden renames: an unlink is an unlink
  cfg->nullpath_ok = 1;
  cfg->use_ino = 1;
  conn->want &= ~static_cast<unsigned>(FUSE_CAP_WRITEBACK_CACHE);
  return nullptr;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
  const uint64_t id = Of(path, fi);
  if (id == 0) return -ENOENT;
  Fill(id, st);
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* fi,
            fuse_readdir_flags) {
  // With nullpath_ok a listing comes without a path: the folder is the one
  // OpenDir found.
  const uint64_t id = Of(path, fi);
  if (id == 0) return -ENOENT;
  const Node& node = live.at(id);
  if (!node.folder) return -ENOTDIR;
  fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  for (const auto& [name, child] : node.entries) {
    struct stat st;
    Fill(child, &st);
    if (fill(buffer, name.c_str(), &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  const uint64_t id = Find(path);
  if (id == 0) return -ENOENT;
  if (live.at(id).folder) return -EISDIR;
  fi->fh = id;
  fi->direct_io = 1;
  names[id] = path;
  return 0;
}

int AddEntry(const char* path, mode_t mode, bool folder, uint64_t* made) {
  uint64_t parent = 0;
  std::string leaf;
  if (Find(path, &parent, &leaf) != 0) return -EEXIST;
  if (parent == 0) return -ENOENT;
  if (!Admit()) return -EIO;
  const uint64_t id = nextNode++;
  Node& node = Ensure(live, id, folder);
  node.mode = mode & 07777;
  Change c;
  c.kind = Kind::kLink;
  c.name = path;
  c.node = id;
  c.folderNode = folder;
  c.folder = parent;
  c.entry = leaf;
  Record(std::move(c));
  *made = id;
  return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
  uint64_t id = 0;
  const int result = AddEntry(path, mode, false, &id);
  if (result != 0) return result;
  fi->fh = id;
  fi->direct_io = 1;
  names[id] = path;
  return 0;
}

int MkDir(const char* path, mode_t mode) {
  uint64_t id = 0;
  return AddEntry(path, mode, true, &id);
}

int Read(const char* path, char* into, size_t n, off_t offset, fuse_file_info* fi) {
  const uint64_t id = Of(path, fi);
  if (id == 0) return -ENOENT;
  const std::string& data = live.at(id).data;
  const auto from = static_cast<size_t>(offset);
  if (from >= data.size()) return 0;
  const size_t count = std::min(n, data.size() - from);
  std::memcpy(into, data.data() + from, count);
  return static_cast<int>(count);
}

int Write(const char* path, const char* bytes, size_t n, off_t offset, fuse_file_info* fi) {
  const uint64_t id = Of(path, fi);
  if (id == 0) return -ENOENT;
  if (!Admit()) return -EIO;
  Change c;
  c.kind = Kind::kWrite;
  c.name = NameOf(path, id);
  c.node = id;
  c.offset = static_cast<uint64_t>(offset);
  c.bytes.assign(bytes, n);
  Record(std::move(c));
  return static_cast<int>(n);
}

ssize_t CopyRange(const char* fromPath, fuse_file_info* fromFi, off_t fromOffset,
                  const char* toPath, fuse_file_info* toFi, off_t toOffset, size_t n, int) {
  const uint64_t from = Of(fromPath, fromFi);
  const uint64_t to = Of(toPath, toFi);
  if (from == 0 || to == 0) return -ENOENT;
  const std::string& data = live.at(from).data;
  const auto at = static_cast<size_t>(fromOffset);
  if (at >= data.size()) return 0;
  if (!Admit()) return -EIO;
  Change c;
  c.kind = Kind::kWrite;
  c.name = NameOf(toPath, to);
  c.node = to;
  c.offset = static_cast<uint64_t>(toOffset);
  c.bytes = data.substr(at, n);
  const auto moved = static_cast<ssize_t>(c.bytes.size());
  Record(std::move(c));
  return moved;
}

int Truncate(const char* path, off_t size, fuse_file_info* fi) {
  const uint64_t id = Of(path, fi);
  if (id == 0) return -ENOENT;
  if (!Admit()) return -EIO;
  Change c;
  c.kind = Kind::kTruncate;
  c.name = NameOf(path, id);
  c.node = id;
  c.size = static_cast<uint64_t>(size);
  Record(std::move(c));
  return 0;
}

int Fsync(const char* path, int, fuse_file_info* fi) {
  const uint64_t id = Of(path, fi);
  if (id == 0) return -ENOENT;
  if (!Admit()) return -EIO;
  for (Change& c : changes)
    if ((c.kind == Kind::kWrite || c.kind == Kind::kTruncate) && c.node == id) c.durable = true;
  Change flush;
  flush.kind = Kind::kFileSync;
  flush.name = NameOf(path, id);
  flush.node = id;
  flush.durable = true;
  changes.push_back(std::move(flush));
  return 0;
}

int FsyncDir(const char* path, int, fuse_file_info* fi) {
  const uint64_t id = Of(path, fi);
  if (id == 0) return -ENOENT;
  if (!Admit()) return -EIO;
  for (Change& c : changes) {
    if (((c.kind == Kind::kLink || c.kind == Kind::kUnlink) && c.folder == id) ||
        (c.kind == Kind::kRename && c.toFolder == id))
      c.durable = true;
  }
  Change flush;
  flush.kind = Kind::kFolderSync;
  flush.name = NameOf(path, id);
  flush.node = id;
  flush.durable = true;
  changes.push_back(std::move(flush));
  return 0;
}

int OpenDir(const char* path, fuse_file_info* fi) {
  const uint64_t id = Find(path);
  if (id == 0) return -ENOENT;
  if (!live.at(id).folder) return -ENOTDIR;
  fi->fh = id;
  names[id] = path;
  return 0;
}

int RemoveEntry(const char* path, bool folder) {
  uint64_t parent = 0;
  std::string leaf;
  const uint64_t id = Find(path, &parent, &leaf);
  if (id == 0) return -ENOENT;
  const Node& node = live.at(id);
  if (node.folder != folder) return folder ? -ENOTDIR : -EISDIR;
  if (folder && !node.entries.empty()) return -ENOTEMPTY;
  if (!Admit()) return -EIO;
  Change c;
  c.kind = Kind::kUnlink;
  c.name = path;
  c.node = id;
  c.folderNode = folder;
  c.folder = parent;
  c.entry = leaf;
  Record(std::move(c));
  return 0;
}

int Unlink(const char* path) { return RemoveEntry(path, false); }
int RmDir(const char* path) { return RemoveEntry(path, true); }

int Rename(const char* from, const char* to, unsigned int flags) {
  if ((flags & ~static_cast<unsigned>(RENAME_NOREPLACE)) != 0) return -EINVAL;
  uint64_t fromParent = 0;
  uint64_t toParent = 0;
  std::string fromLeaf;
  std::string toLeaf;
  const uint64_t id = Find(from, &fromParent, &fromLeaf);
  if (id == 0) return -ENOENT;
  const uint64_t replaced = Find(to, &toParent, &toLeaf);
  if (toParent == 0) return -ENOENT;
  if (replaced != 0 && (flags & RENAME_NOREPLACE) != 0) return -EEXIST;
  if (replaced == id) return 0;
  if (replaced != 0 && live.at(replaced).folder) {
    if (!live.at(id).folder) return -EISDIR;
    if (!live.at(replaced).entries.empty()) return -ENOTEMPTY;
  }
  if (!Admit()) return -EIO;
  Change c;
  c.kind = Kind::kRename;
  c.name = std::string(from) + " -> " + to;
  c.node = id;
  c.folderNode = live.at(id).folder;
  c.folder = fromParent;
  c.entry = fromLeaf;
  c.toFolder = toParent;
  c.toEntry = toLeaf;
  Record(std::move(c));
  return 0;
}

int Chmod(const char* path, mode_t mode, fuse_file_info* fi) {
  const uint64_t id = Of(path, fi);
  if (id == 0) return -ENOENT;
  live.at(id).mode = mode & 07777;
  return 0;
}

int Utimens(const char* path, const timespec*, fuse_file_info* fi) {
  return Of(path, fi) == 0 ? -ENOENT : 0;
}

int StatFs(const char*, struct statvfs* st) {
  *st = {};
  st->f_bsize = 4096;
  st->f_frsize = 4096;
  st->f_blocks = 1 << 20;
  st->f_bfree = 1 << 19;
  st->f_bavail = 1 << 19;
  st->f_namemax = 255;
  return 0;
}

// Loads the folder `real` into `tree` as node `id`.
bool Load(const std::string& real, uint64_t id, Tree& tree) {
  DIR* dir = opendir(real.c_str());
  if (dir == nullptr) {
    std::perror(real.c_str());
    return false;
  }
  bool ok = true;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = real + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      ok = false;
      continue;
    }
    const uint64_t child = nextNode++;
    Node& node = Ensure(tree, child, S_ISDIR(st.st_mode));
    node.mode = st.st_mode & 07777;
    tree.at(id).entries[name] = child;
    if (S_ISDIR(st.st_mode)) {
      ok = Load(path, child, tree) && ok;
    } else if (S_ISREG(st.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      tree.at(child).data = bytes.str();
    }
  }
  closedir(dir);
  return ok;
}

// Writes the part of `tree` reachable from node `id` into the folder `real`.
bool Store(const Tree& tree, uint64_t id, const std::string& real) {
  if (mkdir(real.c_str(), 0755) != 0 && errno != EEXIST) {
    std::perror(real.c_str());
    return false;
  }
  bool ok = true;
  for (const auto& [name, child] : tree.at(id).entries) {
    const std::string path = real + "/" + name;
    const Node& node = tree.at(child);
    if (node.folder) {
      ok = Store(tree, child, path) && ok;
      continue;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(node.data.data(), static_cast<std::streamsize>(node.data.size()));
    ok = out.good() && ok;
  }
  return ok;
}

bool WriteResults(const std::string& results) {
  bool ok = Store(Durable(false), kRoot, results + "/durable");
  ok = Store(Durable(true), kRoot, results + "/last-kept") && ok;
  ok = Store(live, kRoot, results + "/clean") && ok;
  std::ofstream log(results + "/changes");
  uint64_t number = 0;
  for (const Change& c : changes)
    log << ++number << ' ' << KindName(c.kind) << ' ' << c.name
        << (c.durable ? " durable" : " volatile") << '\n';
  log << "counted " << counted << (lost ? " lost" : "") << '\n';
  return ok && log.good();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: powerloss_fs SOURCE MOUNTPOINT CUT RESULTS [FUSE options]\n");
    return 2;
  }
  Ensure(initial, kRoot, true).mode = 0755;
  if (!Load(argv[1], kRoot, initial)) return 2;
  live = initial;
  cut = std::strtoull(argv[3], nullptr, 10);
  const std::string results = argv[4];
  if (mkdir(results.c_str(), 0755) != 0 && errno != EEXIST) {
    std::perror(argv[4]);
    return 2;
  }

  fuse_operations operations{};
  operations.init = Init;
  operations.getattr = GetAttr;
  operations.readdir = ReadDir;
  operations.opendir = OpenDir;
  operations.open = Open;
  operations.create = Create;
  operations.mkdir = MkDir;
  operations.read = Read;
  operations.write = Write;
  operations.copy_file_range = CopyRange;
  operations.truncate = Truncate;
  operations.fsync = Fsync;
  operations.fsyncdir = FsyncDir;
  operations.unlink = Unlink;
  operations.rmdir = RmDir;
  operations.rename = Rename;
  operations.chmod = Chmod;
  operations.utimens = Utimens;
  operations.statfs = StatFs;

  std::vector<char*> args = {argv[0]};
  for (int i = 5; i < argc; ++i) args.push_back(argv[i]);
  fuse_args fuseArgs = FUSE_ARGS_INIT(static_cast<int>(args.size()), args.data());
  fuse* fs = fuse_new(&fuseArgs, &operations, sizeof(operations), nullptr);
  if (fs == nullptr) return 1;
  if (fuse_mount(fs, argv[2]) != 0) {
    fuse_destroy(fs);
    return 77;  // no mount here: the caller skips
  }
  fuse_set_signal_handlers(fuse_get_session(fs));
  // A test killed midway takes the mount with it: SIGTERM ends the loop,
  // and the mount goes below.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  std::printf("mounted\n");
  std::fflush(stdout);
  // One request at a time: the changes are counted in the order served.
  const int served = fuse_loop(fs);
  fuse_remove_signal_handlers(fuse_get_session(fs));
  fuse_unmount(fs);
  fuse_destroy(fs);
  const bool stored = WriteResults(results);
  fuse_opt_free_args(&fuseArgs);
  return served == 0 && stored ? 0 : 1;
}
