#ifndef VANDRUSK_DIALOGUE_FAULT_TEXTS_H_
#define VANDRUSK_DIALOGUE_FAULT_TEXTS_H_

/// The error box texts of each input fault: the message and the caption the
/// dialogue shows before it starts over. Leading spaces are part of them.

#include "dialogue/io/wave_header.h"

/// Empty for kNoFault. The "\n" of kFileNotFound is a backslash and an n,
/// shown as two characters.
const char* FaultMessage(InputFault fault);
const char* FaultCaption(InputFault fault);

#endif  // VANDRUSK_DIALOGUE_FAULT_TEXTS_H_
