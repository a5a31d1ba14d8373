/*
 * Decides which medium types a connection may choose. setMediumType() first checks the DVDSupport
 * setting, then looks the type up in the list that getSupportedMedia() builds from the speeds in
 * the writer table.
 */
#include "burn/DVDplusRW.h"

#include <memory>

#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"

DVDplusRW::DVDplusRW(int fd) : Server(fd) {}

DVDplusRW::~DVDplusRW() = default;

String* DVDplusRW::getSupportedMedia() {
    static const struct {
        int type;
        const char* word;
    } kinds[] = {
        {WriterInfo::DVDR, "DVD-R "},
        {WriterInfo::DVDRW, "DVD-RW "},
        {WriterInfo::DVDPR, "DVD+R "},
        {WriterInfo::DVDPRW, "DVD+RW "},
    };
    String* media = new String("");
    for (int i = 0; i < config.writerCount && i < Config::maxWriters; ++i) {
        for (const auto& kind : kinds) {
            if (config.writers[i].speeds[kind.type] != 0) media->append(kind.word);
        }
    }
    theLog.log(5, String::tmp.append("getSupportedMedia(): <")->append(media)->append(">"));
    // An empty list has no last blank to cut, and the length below would be -1.
    if (media->length() == 0) return media;
    String* trimmed = media->substring(0, media->length() - 1);
    delete media;
    return trimmed;
}

void DVDplusRW::setMediumType(const char* type) {
    if (!config.getActiveBoolean("DVDSupport")) {
        throw new Exception("%s support disabled!", type);
    }
    std::unique_ptr<String> media(getSupportedMedia());
    // The blank cut from the list is put back and one is added to the type, so that "DVD-R " is
    // not found inside "DVD-RW ".
    String* words = String::tmp.append(media.get())->append(" ");
    String* wanted = String::tmp.append(type)->append(" ");
    bool found = words->indexOf(wanted->cString()) >= 0;
    String::free(words);
    String::free(wanted);
    if (!found) throw new Exception("No %s writer available!", type);
}
