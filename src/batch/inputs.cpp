#include "batch/inputs.h"

#include <climits>

#include <algorithm>
#include <string>
#include <utility>

#include "batch/paths.h"
#include "wave/folder_listing.h"
#include "wave/status.h"

namespace {

constexpr const char* kAudioExtensions[] = {"wav",  "wave", "bwf", "rf64", "w64", "aif",
                                            "aiff", "aifc", "caf", "ogg",  "oga", "flac"};

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

bool IsAudioName(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return false;
  const std::string extension = Lower(name.substr(dot + 1));
  for (const char* audio : kAudioExtensions)
    if (extension == audio) return true;
  return false;
}

// One folder of the walk: its entries that count, in name order.
struct InputSequence::Folder {
  struct Entry {
    std::string base;
    bool folder = false;
  };
  std::string name;        // as shown
  std::string path;        // as opened: in its exact form
  std::string outputName;  // under --output-dir; "" for the FILE itself
  Status failure;          // why it could not be read
  std::vector<Entry> entries;
  size_t next = 0;
};

// The longest name a list may give, in bytes: what the system takes (POSIX:
// PATH_MAX with its NUL; Windows: 32767 UTF-16 units, each at most three
// bytes of UTF-8). A longer line is no name, and is not held.
#ifdef _WIN32
constexpr size_t kLongestName = 32767 * 3;
#else
constexpr size_t kLongestName = PATH_MAX - 1;
#endif

// The list being read, in blocks of what each read brings: a list whose
// writer keeps it open gives each name as its line arrives.
struct InputSequence::List {
  std::string name;
  File file;
  char buffer[65536];
  size_t at = 0;
  size_t end = 0;
  bool finished = false;

  // Whether a whole line, or the end, is at hand without another read.
  bool HasLine(char separator) const {
    return finished || std::find(buffer + at, buffer + end, separator) != buffer + end;
  }

  // The next line, without its separator, into `*line`: false at the end of
  // the list, or with `*failure` when it cannot be read. Past the longest
  // name the rest of the line is only read, and `*tooLong` says so.
  bool Line(char separator, std::string* line, bool* tooLong, Status* failure) {
    char c = 0;
    bool any = false;
    while (Byte(&c, failure)) {
      any = true;
      if (c == separator) break;
      if (line->size() < kLongestName) {
        *line += c;
      } else {
        *tooLong = true;
      }
    }
    return any && failure->ok();
  }

  // The next byte; false at the end, or with `*failure` set.
  bool Byte(char* c, Status* failure) {
    if (at == end) {
      if (finished) return false;
      at = end = 0;
      const Status status = file.Read(buffer, sizeof buffer, &end);
      if (!status.ok()) *failure = status;
      if (end == 0) {
        finished = true;
        return false;
      }
    }
    *c = buffer[at++];
    return true;
  }
};

InputSequence::InputSequence(std::vector<std::string> files, InputSettings settings)
    : files_(std::move(files)), settings_(std::move(settings)) {}

InputSequence::~InputSequence() = default;

bool InputSequence::Next(Input* input) {
  if (!Take(input)) return false;
  if (input->path.empty()) input->path = input->name;
  return true;
}

bool InputSequence::Take(Input* input) {
  *input = Input{};
  if (NextWalked(input) || NextMatched(input)) return true;
  while (nextFile_ < files_.size()) {
    const std::string& name = files_[nextFile_++];
    // A pattern stands for the files it matches, or fails as a whole.
    if (settings_.matcher != nullptr && IsPattern(name)) {
      matches_.clear();
      nextMatch_ = 0;
      const Status expanded = ExpandFileArgument(name, settings_.matcher, &matches_);
      if (!expanded.ok()) {
        input->name = name;
        input->failure = expanded;
        return true;
      }
      matchFolder_ = ExactFolderName(FolderOf(name), settings_.nameText);
      if (NextMatched(input)) return true;
      continue;
    }
    if (WalkedFolder(name)) {
      if (NextWalked(input)) return true;
      continue;
    }
    input->name = name;
    input->outputName = BaseName(name);
    return true;
  }
  // A folder named by a list is walked as one named by an argument.
  while (NextListed(input)) {
    if (!input->failure.ok() || !WalkedFolder(input->name)) return true;
    *input = Input{};
    if (NextWalked(input)) return true;
  }
  return false;
}

bool InputSequence::Ready() const {
  if (nextFile_ < files_.size() || nextMatch_ < matches_.size() || !walk_.empty()) return true;
  if (list_) return list_->HasLine(settings_.separator);
  return nextList_ == settings_.lists.size();
}

// With -R, a folder goes into the walk: true then.
bool InputSequence::WalkedFolder(const std::string& name) {
  if (!settings_.recursive) return false;
  PathKind kind = PathKind::kMissing;
  FileIdentity identity;
  Inspect(name, settings_.nameText, &kind, &identity);
  if (kind != PathKind::kFolder) return false;
  Enter(name, "", ExactFolderName(name, settings_.nameText));
  return true;
}

// Reads the folder `name` into the walk; a folder that cannot be read is
// kept as a failure of its own, which NextWalked hands out.
void InputSequence::Enter(const std::string& name, const std::string& outputName,
                          const std::string& path) {
  Folder folder;
  folder.name = name;
  folder.path = path;
  folder.outputName = outputName;
  std::vector<FolderEntry> entries;
  const Status listed = ListFolder(path, &entries);
  if (!listed.ok()) {
    folder.failure = listed;
    entries.clear();
  }
  for (FolderEntry& entry : entries) {
    // Links to folders are not followed; links to files are taken.
    if (entry.kind == FolderEntry::Kind::kFolder) {
      folder.entries.push_back({std::move(entry.name), true});
    } else if (entry.kind == FolderEntry::Kind::kFile && IsAudioName(entry.name)) {
      folder.entries.push_back({std::move(entry.name), false});
    }
  }
  // The file system's own name order where it has one (Windows: case
  // aside), else bytes.
  const FolderMatcher* matcher = settings_.matcher;
  std::sort(folder.entries.begin(), folder.entries.end(),
            [matcher](const Folder::Entry& a, const Folder::Entry& b) {
              return matcher != nullptr ? matcher->Before(a.base, b.base) : a.base < b.base;
            });
  walk_.push_back(std::move(folder));
}

bool InputSequence::NextMatched(Input* input) {
  if (nextMatch_ == matches_.size()) return false;
  input->name = std::move(matches_[nextMatch_++]);
  input->outputName = BaseName(input->name);
  input->path = JoinName(matchFolder_, input->outputName);
  input->listed = true;
  return true;
}

bool InputSequence::NextWalked(Input* input) {
  while (!walk_.empty()) {
    Folder& folder = walk_.back();
    if (!folder.failure.ok()) {
      input->name = folder.name;
      input->failure = std::move(folder.failure);
      input->failure.reason = "the folder cannot be read: " + input->failure.reason;
      walk_.pop_back();
      return true;
    }
    if (folder.next == folder.entries.size()) {
      walk_.pop_back();
      continue;
    }
    const Folder::Entry entry = folder.entries[folder.next++];
    const std::string name = JoinName(folder.name, entry.base);
    const std::string path = JoinName(folder.path, entry.base);
    const std::string outputName =
        folder.outputName.empty() ? entry.base : JoinName(folder.outputName, entry.base);
    if (entry.folder) {
      PathKind kind = PathKind::kMissing;
      FileIdentity identity;
      Inspect(path, settings_.nameText, &kind, &identity);
      if (identity.SameAs(settings_.skipFolder)) continue;
      Enter(name, outputName, path);
      continue;
    }
    input->name = name;
    input->path = path;
    input->outputName = outputName;
    input->listed = true;
    return true;
  }
  return false;
}

bool InputSequence::NextListed(Input* input) {
  for (;;) {
    if (!list_) {
      if (nextList_ == settings_.lists.size()) return false;
      if (!OpenList(settings_.lists[nextList_++], input)) return true;
    }
    std::string line;
    bool tooLong = false;
    Status failure;
    if (list_->Line(settings_.separator, &line, &tooLong, &failure)) {
      if (TakeLine(std::move(line), tooLong, input)) return true;
      continue;
    }
    if (!failure.ok()) {
      // A list that cannot be read fails as a FILE of its own.
      input->name = list_->name;
      input->failure = std::move(failure);
      input->failure.reason = "the list cannot be read: " + input->failure.reason;
      list_.reset();
      return true;
    }
    list_.reset();  // at its end
  }
}

bool InputSequence::OpenList(const std::string& name, Input* input) {
  list_ = std::make_unique<List>();
  list_->name = name;
  Status status;
  if (name == "-") {
    status = list_->file.OpenDuplicate(settings_.standardInput);
  } else {
    OpenOptions options;
    options.nameText = settings_.nameText;
    // A named pipe's names are waited for, as standard input's are, from a
    // writer that may come later.
    options.blocking = true;
    status = list_->file.Open(name, options);
  }
  if (status.ok()) return true;
  input->name = name;
  input->failure = std::move(status);
  input->failure.reason = "the list cannot be opened: " + input->failure.reason;
  list_.reset();
  return false;
}

bool InputSequence::TakeLine(std::string line, bool tooLong, Input* input) const {
#ifdef _WIN32
  // A list written on Windows ends its lines with CR LF; no name of Windows
  // holds a CR.
  if (settings_.separator == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
#endif
  if (tooLong) {
    // Named by its start, cut at a character.
    size_t cut = 40;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    input->name = line.substr(0, cut);
    input->failure =
        RefusedContent("File name too long (a line of the list beyond " +
                       std::to_string(kLongestName) + " bytes, named here by its start)");
    return true;
  }
  // An empty line names nothing.
  if (line.empty()) return false;
  input->name = std::move(line);
  input->outputName = BaseName(input->name);
  return true;
}
