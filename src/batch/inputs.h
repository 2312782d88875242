#ifndef VANDRUSK_BATCH_INPUTS_H_
#define VANDRUSK_BATCH_INPUTS_H_

/// The FILEs of a run, one at a time and in order: the FILE arguments, then
/// the names of each list (--files-from), read as they are needed; with -R,
/// each folder among them walked depth first in name order, taking its
/// audio files. Only the walk's current folders are held, never the whole
/// sequence, so a run over millions of names holds little.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "batch/patterns.h"
#include "wave/file.h"

struct InputSettings {
  bool recursive = false;
  std::vector<std::string> lists;  // "-" is `standardInput`
  char separator = '\n';
  NameText nameText = NameText::kUtf8;
  /// A folder the walk never enters (the output folder, whose new files
  /// would otherwise be walked too).
  FileIdentity skipFolder;
  std::FILE* standardInput = stdin;
  /// Expands FILE arguments with wildcards (Windows); null: none does.
  const FolderMatcher* matcher = nullptr;
};

struct Input {
  std::string name;  // as messages show it: a walked file by its path under its FILE
  /// The name to open: `name` itself, or where a folder listing gave the
  /// name (a pattern's match, a walked file) its exact form, so that the
  /// file listed is the one opened (on Windows a trailing dot or space
  /// kept, CON.wav a file: ExactFolderName).
  std::string path;
  /// The name, or its last parts, came from a folder listing: `path` is its
  /// exact form, and so is the output name under --output-dir.
  bool listed = false;
  std::string
      outputName;  // its name under --output-dir: the base name, or the path under the FILE walked
  /// Not ok: this name fails with it (a pattern without a match, an
  /// unreadable folder or list), its reason the whole message.
  Status failure;
};

class InputSequence {
 public:
  InputSequence(std::vector<std::string> files, InputSettings settings);
  ~InputSequence();

  /// The next FILE; false after the last.
  bool Next(Input* input);

  /// Whether Next would answer without waiting for a list's writer: false
  /// while the list being read holds no whole line yet, or the next list is
  /// still to be opened (a named pipe waits for its writer).
  bool Ready() const;

 private:
  struct Folder;
  struct List;

  bool Take(Input* input);
  bool WalkedFolder(const std::string& name);
  bool NextMatched(Input* input);
  bool NextWalked(Input* input);
  bool NextListed(Input* input);
  // Opens the list `name` as list_; false, with `*input` its failure, when
  // it cannot be opened.
  bool OpenList(const std::string& name, Input* input);
  // A line of a list as the FILE it names; false for a line that names
  // none (an empty one).
  bool TakeLine(std::string line, bool tooLong, Input* input) const;
  void Enter(const std::string& name, const std::string& outputName, const std::string& path);

  std::vector<std::string> files_;
  size_t nextFile_ = 0;
  std::vector<std::string> matches_;  // the files of the pattern being handed out
  std::string matchFolder_;           // their folder, in its exact form
  size_t nextMatch_ = 0;
  InputSettings settings_;
  std::vector<Folder> walk_;  // the folders being walked, outermost first
  size_t nextList_ = 0;
  std::unique_ptr<List> list_;
};

/// Whether a name ends in one of the audio extensions -R takes (.wav .wave
/// .bwf .rf64 .w64 .aif .aiff .aifc .caf .flac, any case).
bool IsAudioName(const std::string& name);

#endif  // VANDRUSK_BATCH_INPUTS_H_
