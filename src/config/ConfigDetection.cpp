// Writer and reader detection: the bus scan, the drive names and speed
// items, and the inquiry of every detected drive.

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "config/Config.h"
#include "config/ConfigPaths.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/Process.h"

namespace {

// A scan or inquiry that prints nothing for this long is taken as hung.
const int toolTimeoutSeconds = 120;

// Any failure of stat() counts as absence, and because stat() follows symbolic links, so does a
// link whose target is gone.
bool fileExists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

bool nameInUse(const Config& c, const String& name) {
    for (int i = 0; i < c.writerCount; i++)
        if (c.writers[i].configName.equals(name)) return true;
    return false;
}

// The speed of one drive and medium type: the existing item (a "device."
// line of the configuration file creates it before the scan), else a new
// item with the default the identification gives, else a new item with 0.
int speedItem(Config& c, const String& configName, const char* identification, int type,
              bool dvdSupport) {
    std::string key = std::string(configName.cString()) + "." + WriterInfo::speedTypeName(type);
    // An existing item is left untouched, so a configured speed wins over the default the
    // identification would give.
    if (c.findItem(key.c_str()) < 0) {
        int speed = WriterInfo::defaultSpeed(identification, type, dvdSupport);
        c.addItem(ConfigItem::newInteger(key.c_str(), speed < 0 ? 0 : speed));
    }
    // Reading back through the item covers both cases. A new item can be read at once, without
    // activateAll(), because newInteger() fills all four slots.
    return c.getActiveInt(key.c_str());
}

// One line of "cdrecord -scanbus"; index counts the drives of this scan.
void addScannedDrive(Config& c, const char* line, int& index) {
    if (!WriterInfo::isDriveLine(line)) return;
    theLog.log(2, String::tmp.append("Config::scanWriters: ")->append(line));

    String address, name, identification;
    if (!WriterInfo::parseScanLine(line, address, name, identification)) return;
    theLog.log(5, String::tmp.append(&name));

    // This test comes before any speed item is created and keeps writers[writerCount] below inside
    // the array. A drive ignored here does not advance index either.
    if (c.writerCount >= Config::maxWriters) {
        theLog.log(1, String::tmp.append("Config::scanWriters: more than ")
                          ->append(Config::maxWriters)
                          ->append(" drives, ignoring ")
                          ->append(&address));
        return;
    }

    String configName;
    // Numbers start at 1 for each drive name: two drives named X become X-1 and X-2. The loop ends
    // because only the writerCount entries already stored can occupy a number.
    for (int n = 1;; n++) {
        configName.assign(name);
        configName.append("-")->append(n);
        if (!nameInUse(c, configName)) break;
    }

    bool dvdSupport = c.getActiveBoolean("DVDSupport");
    WriterInfo& w = c.writers[c.writerCount];
    w.clear();
    for (int type = 0; type < WriterInfo::speedTypes; type++)
        w.speeds[type] = speedItem(c, configName, identification.cString(), type, dvdSupport);
    // A configured CD speed of 0 therefore keeps this drive from counting as a reader.
    if (w.speeds[WriterInfo::CD] > 0) c.cdReaderFound = true;

    w.address.assign(address);
    w.configName.assign(configName);
    w.identification.assign(identification);
    // index is the position among the drives accepted in this scan: the first accepted one is
    // tried as /dev/scd0, then /dev/sr0. Lines that are skipped or cannot be parsed do not use up
    // a number.
    w.deviceFile.assign(c.deviceFileFor(index));
    w.updateMediaList();

    // The count goes up only after the entry is filled, since nameInUse() and the other loops look
    // at entries below writerCount.
    c.writerCount++;
    if (w.speeds[WriterInfo::CDR] > c.maxSpeed) c.maxSpeed = w.speeds[WriterInfo::CDR];
    index++;
}

// The gate program's list of IDE drives; only logged.
void listIDEDevices(Config& c) {
    Process gate(c.getActiveValue("rootGatePath"));
    gate.addArg("%s", "-listIDEDevices");
    gate.logCommandLine();
    gate.start(nullptr, false);
    while (const char* line = gate.readLine(toolTimeoutSeconds)) {
        theLog.log(5, line);
        char name[1024], kind[1024], driver[1024];
        // The %s conversions below have no width limit. A line shorter than one buffer cannot
        // overflow any of the three, so this test must stay in front of sscanf().
        if (strlen(line) >= sizeof name) continue;
        if (sscanf(line, "%s %s %s", name, kind, driver) != 3) continue;
        if (strcmp(kind, "cdrom") == 0 && strcmp(driver, "ide-cd") == 0)
            theLog.log(3, String::tmp.append(kind)->append(": ")->append(name));
    }
    // The result is dropped: the list only feeds the log, and a nonzero result does not make the
    // scan fail.
    gate.getResult();
}

}  // namespace

// Rebuilds the drive list from nothing: resets the shared fields, lets addScannedDrive() fill
// writers line by line, then gives each drive its image file. Speeds come from "device." items
// where they exist, so the configuration should be read first.
void Config::scanWriters() {
    cdReaderFound = false;
    writerCount = 0;
    for (WriterInfo& w : writers) w.clear();
    // The scan only raises this value, so it stays at least 1 even if no drive has a CDR speed.
    maxSpeed = 1;

    int result;
    {
        // The block ends the life of the scan process before the gate program is started; only its
        // result is carried out.
        std::unique_ptr<String> cdrecord(getProgramPath("cdrecord"));
        Process scan(cdrecord->cString());
        scan.addArg("%s", "-scanbus");
        scan.logCommandLine();
        scan.start(nullptr, false);
        int index = 0;
        while (const char* line = scan.readLine(toolTimeoutSeconds))
            addScannedDrive(*this, line, index);
        result = scan.getResult();
    }

    listIDEDevices(*this);
    theLog.log(2, String::tmp.append("writers = ")->append(writerCount));

    // Checked only now, so the IDE list and the number of drives are in the log even when the scan
    // failed.
    if (result != 0) throw new Exception("Error running \"cdrecord -scanbus\"");
    if (writerCount == 0) throw new Exception("Cannot autodetect a writer.");

    std::string spoolDir = withoutTrailingSlashes(getActiveValue("spoolDir"));
    // The root directory becomes an empty prefix, which gives "/cdimage0.iso" rather than
    // "//cdimage0.iso". With "/var/spool" the second drive gets "/var/spool/cdimage1.iso".
    if (spoolDir == "/") spoolDir.clear();
    for (int i = 0; i < writerCount; i++) {
        WriterInfo& w = writers[i];
        if (w.deviceFile.length() == 0)
            throw new Exception(String(String::tmp.append("Cannot find writer ")->append(&w.address)));
        w.imageFile.assign("");
        w.imageFile.append(spoolDir.c_str())->append("/cdimage")->append(i)->append(".iso");
        theLog.log(2, String::tmp.append("writer = ")
                          ->append(&w.address)
                          ->append(", writerRawDevice = ")
                          ->append(&w.deviceFile));
    }
}

void Config::inquireWriter(int index) {
    // Valid indexes are those of the latest scan; a new read of the configuration sets writerCount
    // to 0 and so refuses them all.
    if (index < 0 || index >= writerCount)
        throw new Exception("Config::inquireWriter: no writer %d", index);
    WriterInfo& w = writers[index];

    // The fields are collected here and not in the drive's entry, so a failed or silent inquiry
    // leaves the identification found by the scan in place.
    String identification;
    int result;
    {
        std::unique_ptr<String> cdrecord(getProgramPath("cdrecord"));
        Process inq(cdrecord->cString());
        inq.addArg(String::tmp.append("dev=")->append(&w.address));
        inq.addArg("%s", "-inq");
        inq.logCommandLine();
        inq.start(nullptr, false);
        while (const char* line = inq.readLine(toolTimeoutSeconds))
            WriterInfo::appendInquiryField(line, identification);
        result = inq.getResult();
    }
    if (result != 0)
        throw new Exception(String(
            String::tmp.append("Error running cdrecord dev=")->append(&w.address)->append(" -inq")));
    if (identification.length() > 0) w.identification.assign(identification);
}

// Prefers the scd name over the sr name for the same number. If neither exists the scd name is
// still returned; the name not chosen is released with String::free().
String* Config::deviceFileFor(int index) {
    String* scd = String::tmp.append("/dev/scd")->append(index);
    if (fileExists(scd->cString())) return scd;
    String* sr = String::tmp.append("/dev/sr")->append(index);
    if (fileExists(sr->cString())) {
        String::free(scd);
        return sr;
    }
    String::free(sr);
    return scd;
}
