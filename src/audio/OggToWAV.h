#ifndef TARVEX_AUDIO_OGGTOWAV_H
#define TARVEX_AUDIO_OGGTOWAV_H

// OggToWAV is declared with its base class, so that code holding only
// "audio/AudioToWAV.h" can create every kind of converter.
#include "audio/AudioToWAV.h"

#endif
