/*
 * Declares the option commands as static functions that take the handler by reference, so a
 * forward declaration of Server is enough here. They hold no state of their own; what they set
 * lives in the handler they are given.
 */
#ifndef TARVEX_SERVER_OPTIONCOMMANDS_H
#define TARVEX_SERVER_OPTIONCOMMANDS_H

class Server;

// Job option commands: each sets fields of the connection's BurnOptions (or
// the output flags of the handler) and answers OK unless stated.
struct OptionCommands {
    static void resetOptions(Server& s);
    static void setBlankTOC(Server& s);
    static void setBurnOffline(Server& s);
    static void setCloseCD(Server& s);
    static void setDAO(Server& s);
    static void setDVDVideo(Server& s);
    static void setFormat(Server& s);
    static void setHFS(Server& s);
    static void setHideContents(Server& s);
    static void setJoliet(Server& s);
    static void setLaserOff(Server& s);
    static void setOverburn(Server& s);
    static void setRejectEmptyCD(Server& s);
    static void setRejectWithoutUserID(Server& s);
    static void setRockRidge(Server& s);
    static void setShowCdrecord(Server& s);
    static void setShowMkisofs(Server& s);
    static void setWaitForEmptyCD(Server& s);
    static void setCopies(Server& s);
    static void setSpeed(Server& s);
    // Answers ERR when the configuration does not enable verifying.
    static void setVerify(Server& s);
    // Throws its usage text unless given exactly one argument, as do the four commands below.
    static void setMedium(Server& s);
    static void setVolumeID(Server& s);
    static void setAcceptKey(Server& s);
    static void setWriteProtection(Server& s);
    static void setBootImage(Server& s);
};

#endif
