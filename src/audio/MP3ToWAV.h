#ifndef TARVEX_AUDIO_MP3TOWAV_H
#define TARVEX_AUDIO_MP3TOWAV_H

// MP3ToWAV is declared with its base class, so that code holding only
// "audio/AudioToWAV.h" can create every kind of converter.
#include "audio/AudioToWAV.h"

#endif
