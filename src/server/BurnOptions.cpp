#include "server/BurnOptions.h"

void BurnOptions::reset() {
    const int protocolOne = protocol == 1 ? 1 : 0;
    acceptKey.assign("");
    blankTOC = 0;
    bootImage.assign("");
    burnOffline = 0;
    closeCD = protocolOne;
    copies = 1;
    DAO = 0;
    DVDVideo = 0;
    format = 0;
    HFS = 0;
    hideContents = 0;
    joliet = protocolOne;
    laserOff = 0;
    medium.assign("");
    overburn = 0;
    rejectEmptyCD = 0;
    rejectWithoutUserID = 0;
    rockRidge = protocolOne;
    speed = 0;
    verify = 0;
    volumeID.assign("");
    userKey.assign("");
}
