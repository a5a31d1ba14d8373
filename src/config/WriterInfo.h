#ifndef TARVEX_CONFIG_WRITERINFO_H
#define TARVEX_CONFIG_WRITERINFO_H

#include "core/String.h"

// One drive of the writer table of Config, filled by Config::scanWriters at
// every reload and read only between reloads.  Drives are addressed
// everywhere by their index in that table.
//
// The static functions are the pure parts of drive detection: they read one
// line of cdrecord output or one identification and touch no configuration.
struct WriterInfo {
    // Medium types, in the order of speeds[] and of the speed item names.
    enum SpeedType { CD = 0, CDR, CDRW, DVD, DVDR, DVDRW, DVDPR, DVDPRW, speedTypes };

    // The item name suffix of a speed type: "CD", "CD-R", ... "DVD+RW".
    static const char* speedTypeName(int type);

    // True for a "cdrecord -scanbus" line that describes a drive: it
    // contains "CD-ROM" or "WORM".
    static bool isDriveLine(const char* line);

    // Parses a drive line "  0,1,0  1) 'ACME    ' 'CD-RW 4012A ' '1.0 ' ...".
    // On success sets address ("0,1,0"), name ("device.ACMECD-RW4012A",
    // without the "-n" suffix) and identification (the characters of the
    // vendor and product fields, quotes left out) and returns true; lines
    // without an address or without a quote give false.
    static bool parseScanLine(const char* line, String& address, String& name,
                              String& identification);

    // For a "cdrecord -inq" line that begins with "Vendor_info",
    // "Identifikation" or "Revision" and holds a quoted field, appends the
    // field without its trailing blanks to result (separated by one blank).
    // Other lines leave result unchanged.
    static void appendInquiryField(const char* line, String& result);

    // The speed a new speed item of the drive gets, or -1 when the
    // identification gives none (the item is then created with 0).
    static int defaultSpeed(const char* identification, int type, bool dvdSupport);

    // mediaList from speeds: "CD-R, CD-RW, DVD-R, ..." for every writing
    // type of speed 1 or more, or "-".
    void updateMediaList();

    // Back to the state of a record that is not in use.
    void clear();

    String address;         // cdrecord "bus,target,lun", given as "dev=" + address
    String configName;      // "device." + vendor and product + "-" + n
    String deviceFile;      // block device, e.g. "/dev/scd0"
    String imageFile;       // spoolDir + "/cdimage" + index + ".iso"
    String identification;  // vendor, product and revision, separated by blanks
    String mediaList;       // e.g. "CD-R, CD-RW", or "-"
    int speeds[speedTypes] = {0, 0, 0, 0, 0, 0, 0, 0};  // highest speed; 0 = not at all
};

#endif
