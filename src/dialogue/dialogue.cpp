#include "dialogue/dialogue.h"

#include <string>
#include <string_view>

#include "console/error_box.h"
#include "console/keyboard.h"
#include "console/numbers/numbers.h"
#include "console/screen.h"
#include "dialogue/exit_guard.h"
#include "dialogue/fault_texts.h"
#include "dialogue/io/output_writer.h"
#include "dialogue/io/wave_header.h"
#include "dialogue/window.h"

namespace {

/// Every answer is typed on its prompt's own row from this column.
constexpr int kAnswerColumn = 29;

/// A job that seems to have run for more than minus half a day crossed local
/// midnight: the clock counts seconds since midnight and started again at 0.
constexpr long double kHalfDaySeconds = 43200;
constexpr long double kDaySeconds = 86400;

// The two colour pairs: black on bright white for the banner, the panel and
// every typed answer; dark grey on bright white for the prompts and the job.
void TextColours() { SetColor(0, 15); }
void PromptColours() { SetColor(8, 15); }

void PrintLine(std::string_view text) {
  PrintText(text);
  NewLine();
}

/// One pass: a cleared screen, the banner, the input prompt, then the test
/// and the checks of the named file. On kNoFault `header` holds the file's
/// fields and its derived length.
InputFault RunPass(std::string& inputName, WaveHeaderFields& header) {
  ClearScreen();
  TextColours();
  SetCursorShape(0);
  NewLine();
  PrintLine("   Vandrusk v1");
  PrintLine("   Changes the sample rate a 16-bit PCM WAVE file declares");
  PrintLine("   The samples are copied unchanged: no resampling");
  NewLine();
  NewLine();
  NewLine();
  PromptColours();
  const int inputRow = CursorRow();
  PrintLine("   Input file?");
  TextColours();
  Locate(inputRow, kAnswerColumn);
  inputName = ReadLine();
  if (!TestInputFile(inputName)) return InputFault::kFileNotFound;
  header = ReadWaveHeader(inputName);
  const InputFault fault = CheckWaveHeader(header);
  if (fault != InputFault::kNoFault) return fault;
  DeriveLength(header);
  return InputFault::kNoFault;
}

/// The file data panel, in the text colours that the pass left in force.
void ShowPanel(const WaveHeaderFields& header) {
  NewLine();
  NewLine();
  PrintLine("                            FILE DATA");
  NewLine();
  PrintText("                            Channels    ");
  PrintLine(FormatNumber(header.nChannels, 7));
  PrintText("                            Sample rate ");
  PrintText(FormatNumber(header.nSamplesPerSec, 15));
  PrintLine("Hz");
  PrintText("                            Resolution  ");
  PrintText(FormatNumber(header.wBitsPerSample, 7));
  PrintLine("bits");
  PrintText("                            Length      ");
  PrintText(FormatNumber(header.sampleCount, 15));
  PrintLine("samples");
  PrintText("                            Duration    ");
  PrintText(FormatNumber(RoundDecimals(header.durationSeconds, 2), 15));
  PrintLine("seconds");
  NewLine();
  NewLine();
}

/// The rate prompt. The rate is taken as typed, whatever it is; `rateRow`
/// also places the output name's answer.
int32_t AskRate(int& rateRow) {
  rateRow = CursorRow();
  PromptColours();
  PrintLine("   New sampling rate (Hz)?");
  TextColours();
  Locate(rateRow, kAnswerColumn);
  const std::string rateAnswer = ReadLine();
  const int32_t newRate = RoundToInt32(ParseNumber(rateAnswer));
  NewLine();
  return newRate;
}

/// The output name prompt. The answer goes two rows below the rate row even
/// when a long rate answer wrapped and pushed the prompt a row further down.
/// An empty answer means the input file itself, under its name as typed.
std::string AskOutputName(int rateRow, const std::string& inputName) {
  PromptColours();
  PrintLine("   Output file name?");
  TextColours();
  Locate(rateRow + 2, kAnswerColumn);
  std::string outputName = ReadLine();
  if (outputName.empty()) outputName = inputName;
  NewLine();
  return outputName;
}

/// Seconds from `start` to `end`, both readings of ClockSeconds.
long double Elapsed(double start, long double end) {
  long double difference = end - start;
  if (difference < -kHalfDaySeconds) difference += kDaySeconds;
  return difference;
}

/// The job: writes the output, shows how long it took and waits for a key.
/// A failed write is reported in a box once the time is taken; the rows
/// below are shown as after a good job, with their own wording.
void RunJob(const std::string& inputName, const std::string& outputName,
            const WaveHeaderFields& header, int32_t newRate) {
  PromptColours();
  PrintLine("   Working...");
  const double start = StoreAsDouble(ClockSeconds());
  bool written = false;
  {
    // A request to end the program waits until the file is complete.
    ExitGuard guard;
    written = WriteOutputFile(inputName, outputName, header, newRate);
  }
  long double end = 0;
  if (!written) {
    end = ClockSeconds();
    ErrorBox("The output file could not be written", "ERROR");
  }
  NewLine();
  NewLine();
  NewLine();
  PrintText(written ? "   Job completed in" : "   Job failed after");
  if (written) end = ClockSeconds();
  PrintText(FormatNumber(RoundDecimals(Elapsed(start, end), 1), 15));
  PrintLine("seconds");
  PromptColours();
  PrintLine("   press any key to quit");
  WaitForKey();
}

}  // namespace

int32_t WINMAIN(void* instance, void* /*previousInstance*/, const char* /*commandLine*/,
                int32_t /*showCommand*/) {
  SetUpWindow(instance);

  std::string inputName;
  WaveHeaderFields header;
  for (;;) {
    const InputFault fault = RunPass(inputName, header);
    if (fault == InputFault::kNoFault) break;
    ErrorBox(FaultMessage(fault), FaultCaption(fault));
  }

  ShowPanel(header);
  int rateRow = 0;
  const int32_t newRate = AskRate(rateRow);
  const std::string outputName = AskOutputName(rateRow, inputName);
  RunJob(inputName, outputName, header, newRate);
  return 0;
}
