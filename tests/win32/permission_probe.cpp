// Runs the file cases that need a permission to be refused, for
// permission_test.sh, which starts it under Wine as an unprivileged user (as
// root, Wine writes read-only files as root does). Works in the current
// folder on the files the script prepared:
//   readonly.wav  a valid WAVE file nobody may write
//   source.wav    a valid WAVE file to copy over it
//   unreadable.wav  a file nobody may read
// Prints each broken expectation and exits 1 when there was one.

#include <cstdio>
#include <string>

#include "dialogue/io/file_channel.h"
#include "dialogue/io/output_writer.h"
#include "dialogue/io/wave_header.h"

namespace {

int failures = 0;

void Expect(bool holds, const char* what) {
  if (!holds) {
    std::printf("FAILED: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main() {
  // A read-only file opens for reading alone: reads work, writes fail.
  fileError = 0;
  Expect(FileChannel::OpenReadWrite("readonly.wav", FileChannel::Creation::kMustExist),
         "the read-write opening falls back to reading a read-only file");
  Expect(!FileChannel::IsWritable(), "the read-only file is not open for writing");
  unsigned char riff[4] = {};
  Expect(FileChannel::ReadBytes(riff, 4) == 4 && riff[0] == 'R', "the read-only file reads");
  Expect(fileError == 0, "reading records no failure");
  FileChannel::WriteBytesAt(0, "JUNK", 4);
  Expect(fileError != 0, "a write to the read-only file fails");
  FileChannel::Close();

  // The header of a read-only input reads normally.
  Expect(TestInputFile("readonly.wav"), "a read-only input passes the test");
  WaveHeaderFields input = ReadWaveHeader("readonly.wav");
  Expect(CheckWaveHeader(input) == InputFault::kNoFault, "a read-only input is read normally");

  // Written over, it stays as it was and the job reports the failure.
  WaveHeaderFields source = ReadWaveHeader("source.wav");
  DeriveLength(source);
  Expect(!WriteOutputFile("source.wav", "readonly.wav", source, 8000),
         "writing over a read-only file is a failed job");

  // A file nobody may read fails both openings.
  fileError = 0;
  Expect(!TestInputFile("unreadable.wav"), "an unreadable file fails the test");
  Expect(!FileChannel::OpenReadWrite("unreadable.wav", FileChannel::Creation::kMustExist),
         "an unreadable file fails the read-write opening");
  Expect(fileError != 0, "the refused opening records a failure");
  FileChannel::Close();
  return failures == 0 ? 0 : 1;
}
