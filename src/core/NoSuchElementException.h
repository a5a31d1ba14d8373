#ifndef TARVEX_CORE_NOSUCHELEMENTEXCEPTION_H
#define TARVEX_CORE_NOSUCHELEMENTEXCEPTION_H

// Thrown by pointer by StringTokenizer::nextToken when no token is left; the
// catcher deletes it.
class NoSuchElementException {};

#endif
