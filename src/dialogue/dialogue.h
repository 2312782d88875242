#ifndef VANDRUSK_DIALOGUE_DIALOGUE_H_
#define VANDRUSK_DIALOGUE_DIALOGUE_H_

/// The whole run of the program: window set-up, the input pass repeated until
/// a file is accepted, the file data panel, the rate and output prompts, the
/// job and the final key. The console must be set up before it runs.

#include <cstdint>

int32_t WINMAIN(void* instance, void* previousInstance, const char* commandLine,
                int32_t showCommand);

#endif  // VANDRUSK_DIALOGUE_DIALOGUE_H_
