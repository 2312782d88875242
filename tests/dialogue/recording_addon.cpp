#include "dialogue/recording_addon.h"

#include <cstdio>
#include <initializer_list>
#include <utility>

#include "console/addon.h"
#include "console/screen.h"

namespace recording {

std::vector<Call> log;
std::function<void(const Call&)> onCall;
std::deque<TimeOfDay> clockReadings;

namespace {

// Boxes compares whole entries with this text, so it must stay identical to what DefaultBeep
// appends; kBox is matched only as a prefix, since arguments follow it.
const char kBeep[] = "DefaultBeep()";
const char kBox[] = "ConsoleMessageBox";

void LoadControlWord(uint16_t word) {
#if defined(__i386__) || defined(__x86_64__)
  __asm__ volatile("fldcw %0" : : "m"(word));
#else
  (void)word;
#endif
}

}  // namespace

void Append(std::string text, std::vector<std::string> textArguments) {
  Call call;
  call.text = std::move(text);
  call.textArguments = std::move(textArguments);
  // Sampled before Record disturbs the unit, so this shows the state the caller arrived with.
  call.controlWordAtEntry = ArithmeticControlWord();
  call.attributeAtEntry = CurrentAttribute();
  log.push_back(std::move(call));
}

std::string Pointer(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", pointer);
  return text;
}

std::vector<std::string> Texts() {
  std::vector<std::string> texts;
  for (const Call& call : log) texts.push_back(call.text);
  return texts;
}

std::vector<std::string> AddonTexts() {
  std::vector<std::string> texts;
  for (const Call& call : log)
    if (call.text != kClockRead) texts.push_back(call.text);
  return texts;
}

std::vector<Box> Boxes() {
  std::vector<Box> boxes;
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].text.rfind(kBox, 0) != 0) continue;
    Box box;
    box.message = log[i].textArguments.at(0);
    box.caption = log[i].textArguments.at(1);
    // Only the directly preceding entry counts: a beep, then a clock read, then a box gives false.
    // The i > 0 test guards a box that opens the log.
    box.beepJustBefore = i > 0 && log[i - 1].text == kBeep;
    boxes.push_back(box);
  }
  return boxes;
}

void Reset() {
  log.clear();
  onCall = nullptr;
  clockReadings.clear();
}

}  // namespace recording

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }
std::string N(int32_t value) { return std::to_string(value); }

// Joins ready-made argument texts: "ConsoleMove" with "3" and "4" gives ConsoleMove(3, 4).
std::string Call(const char* name, std::initializer_list<std::string> args) {
  std::string text = std::string(name) + "(";
  bool first = true;
  for (const std::string& arg : args) {
    if (!first) text += ", ";
    text += arg;
    first = false;
  }
  return text + ")";
}

// An add-on call: logged, the hook run while it is "on screen", and the
// floating-point unit left in a state of its own.
int32_t Record(std::string text, std::vector<std::string> textArguments = {}) {
  recording::Append(std::move(text), std::move(textArguments));
  // The hook runs before the control word changes. Its reference points into the log vector, so it
  // holds only until another call is appended or the log is cleared.
  if (recording::onCall) recording::onCall(recording::log.back());
  recording::LoadControlWord(recording::kDisturbedControlWord);
  return 0;
}

}  // namespace

int32_t InitConsoleTools(void* instance, int32_t reserved1, int32_t reserved2, int32_t reserved3,
                         int32_t* zeroVariable, int32_t reserved4) {
  // The value is read now, so later changes to the variable do not show in the log.
  const std::string fifth = zeroVariable ? "&" + std::to_string(*zeroVariable) : "null";
  return Record(Call("InitConsoleTools", {recording::Pointer(instance), N(reserved1), N(reserved2),
                                          N(reserved3), fifth, N(reserved4)}));
}

int32_t ConsoleToolBar(int32_t toolbar, int32_t setting) {
  return Record(Call("ConsoleToolBar", {N(toolbar), N(setting)}));
}

std::string ConsoleTitle(std::string title) {
  Record(Call("ConsoleTitle", {Quoted(title)}), {title});
  return "previous title";
}

int32_t ConsoleIcon(int32_t iconId) { return Record(Call("ConsoleIcon", {N(iconId)})); }

int32_t DeleteWindowMenuItem(int32_t item) {
  return Record(Call("DeleteWindowMenuItem", {N(item)}));
}

int32_t Console80x(int32_t rows) { return Record(Call("Console80x", {N(rows)})); }

int32_t ConsoleMove(int32_t x, int32_t y) { return Record(Call("ConsoleMove", {N(x), N(y)})); }

int32_t ConsoleMessageBox(std::string message, int32_t reserved1, std::string caption,
                          int32_t reserved2, int32_t reserved3) {
  // Boxes relies on this order: message at index 0, caption at index 1.
  return Record(Call("ConsoleMessageBox",
                     {Quoted(message), N(reserved1), Quoted(caption), N(reserved2), N(reserved3)}),
                {message, caption});
}

// Not an add-on call: it leaves the floating-point unit alone.
void DefaultBeep() { recording::Append("DefaultBeep()", {}); }
