#ifndef VANDRUSK_DIALOGUE_WINDOW_H_
#define VANDRUSK_DIALOGUE_WINDOW_H_

/// The dialogue's window set-up sequence, run once before its first pass: its
/// title, a window of 80 by 30 that cannot be resized, its colours.

void SetUpWindow(void* instance);

#endif  // VANDRUSK_DIALOGUE_WINDOW_H_
