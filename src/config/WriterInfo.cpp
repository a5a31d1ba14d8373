/*
 * Turns cdrecord's text output into the fields of a drive record and derives default speeds and
 * the media list from them. A scan line is first recognised, then parsed into address, name and
 * identification; inquiry lines build up an identification one field at a time. The identification
 * then selects a default speed by substring, and the speeds stored in the record decide which
 * media are listed.
 */
#include "config/WriterInfo.h"

#include <cstdio>
#include <cstring>
#include <string>

const char* WriterInfo::speedTypeName(int type) {
    // The order must follow SpeedType, since the type is used directly as the index.
    static const char* const names[speedTypes] = {"CD",    "CD-R",   "CD-RW", "DVD",
                                                  "DVD-R", "DVD-RW", "DVD+R", "DVD+RW"};
    return type >= 0 && type < speedTypes ? names[type] : "";
}

bool WriterInfo::isDriveLine(const char* line) {
    return strstr(line, "CD-ROM") != nullptr || strstr(line, "WORM") != nullptr;
}

bool WriterInfo::parseScanLine(const char* line, String& address, String& name,
                               String& identification) {
    int bus, target, lun;
    // The outputs are assigned only after both tests have passed, so a rejected line leaves them
    // untouched.
    if (sscanf(line, " %d,%d,%d", &bus, &target, &lun) != 3) return false;
    const char* p = strchr(line, '\'');
    if (p == nullptr) return false;

    std::string ident, device = "device.";
    // The first quoted field holds the vendor, the second the product; the
    // walk ends at the quote that closes the product.
    for (int quotes = 0; *p != '\0'; p++) {
        char c = *p;
        if (c == '\'') {
            if (++quotes == 4) break;
            continue;
        }
        // The identification also takes the blank between the two fields, while the device name
        // drops blanks, control characters and '='. So 'ACME    ' 'CD-RW 4012A ' becomes
        // device.ACMECD-RW4012A.
        ident += c;
        if (static_cast<unsigned char>(c) > ' ' && c != '=') device += c;
    }
    address.assign("");
    address.append(bus)->append(",")->append(target)->append(",")->append(lun);
    name.assign(device.c_str());
    identification.assign(ident.c_str());
    return true;
}

void WriterInfo::appendInquiryField(const char* line, String& result) {
    if (strncmp(line, "Vendor_info", 11) != 0 && strncmp(line, "Identifikation", 14) != 0 &&
        strncmp(line, "Revision", 8) != 0)
        return;
    const char* open = strchr(line, '\'');
    if (open == nullptr || open[1] == '\0') return;
    const char* begin = open + 1;
    const char* end = strchr(begin, '\'');
    // Without a closing quote the field runs to the end of the line; the trimming below then
    // removes the newline too.
    if (end == nullptr) end = begin + strlen(begin);
    while (end > begin && static_cast<unsigned char>(end[-1]) <= ' ') end--;
    // A blank field adds nothing, not even the separator.
    if (end == begin) return;
    if (result.length() > 0) result.append(" ");
    result.append(std::string(begin, end).c_str());
}

int WriterInfo::defaultSpeed(const char* identification, int type, bool dvdSupport) {
    switch (type) {
        case CD:
            return 16;
        case CDR:
        case CDRW: {
            // This test must precede the marks: "CD-ROM" contains "CD-R" and "CDROM" contains
            // "CDR", so a plain reader would otherwise count as a writer.
            if (strstr(identification, "CDROM") != nullptr ||
                strstr(identification, "CD-ROM") != nullptr)
                return -1;
            static const char* const writerMarks[] = {"CD-R", "CDR",  "CR",   "CW",   "RW",
                                                      "LTR",  "MP-7", "PX-R", "PX-W", "CD-Writer"};
            for (const char* mark : writerMarks)
                if (strstr(identification, mark) != nullptr) return type == CDR ? 8 : 4;
            return -1;
        }
        case DVDR:
        case DVDRW:
            return dvdSupport && strstr(identification, "DVD-RW") != nullptr ? 2 : -1;
        case DVDPR:
        case DVDPRW:
            return dvdSupport && strstr(identification, "DVD+") != nullptr ? 2 : -1;
        default:
            return -1;
    }
}

void WriterInfo::updateMediaList() {
    static const int writing[] = {CDR, CDRW, DVDR, DVDRW, DVDPR, DVDPRW};
    std::string list;
    for (int type : writing) {
        // Skips both 0 and -1. With CDR at 8, CDRW at 4 and the rest 0 the list is "CD-R, CD-RW".
        if (speeds[type] < 1) continue;
        if (!list.empty()) list += ", ";
        list += speedTypeName(type);
    }
    mediaList.assign(list.empty() ? "-" : list.c_str());
}

void WriterInfo::clear() {
    address.assign("");
    configName.assign("");
    deviceFile.assign("");
    imageFile.assign("");
    identification.assign("");
    mediaList.assign("");
    for (int& s : speeds) s = 0;
}
