#ifndef TARVEX_CONFIG_CONFIGITEM_H
#define TARVEX_CONFIG_CONFIGITEM_H

#include "config/ConfigStableText.h"
#include "core/Object.h"
#include "core/String.h"

// One named, typed configuration value with its four slots:
//   defaultValue  the built-in default
//   editorValue   what the web configuration editor shows and edits
//   fileValue     what the current read of the configuration files gave; what
//                 the editor writes back into the file
//   activeValue   the value in force; every getter reads this one
// All four are separate objects of the same class (Boolean, Integer or
// String), owned by the item.  Copies between the slots copy the content and
// never replace the objects, so a pointer to a slot stays valid.
//
// Not synchronised: the slots are changed by the thread that reads the
// configuration (or by the editor under its lock).  Other threads read text
// values through activeText(), which stays valid for the process lifetime.
class ConfigItem {
public:
    enum Type { booleanType, integerType, stringType };

    static ConfigItem* newBoolean(const char* name, bool value);
    static ConfigItem* newInteger(const char* name, int value);
    static ConfigItem* newString(const char* name, const char* value);
    ~ConfigItem();
    ConfigItem(const ConfigItem&) = delete;
    ConfigItem& operator=(const ConfigItem&) = delete;

    // By the item's type: Boolean::parse, Integer::parse or a copy of text.
    // Parse failures throw (Exception* "invalid boolean" / "invalid integer
    // <text>") and leave the slot unchanged.
    void setFileFromText(const char* text);
    void setEditorFromText(const char* text);
    void copyFileToEditor();
    // Never copies into the "password" item, whose editor value is only the
    // form field of one submission.
    void copyEditorToFile();
    void activate();  // activeValue = fileValue

    Type getType() const { return type; }
    bool isBoolean() const { return type == booleanType; }
    bool isInteger() const { return type == integerType; }
    bool isString() const { return type == stringType; }

    // The active text of a String item (valid for the process lifetime).
    const char* activeText() const { return activeText_.get(); }
    bool activeBoolean() const;
    int activeInt() const;

    // A value of this item as it is written into the configuration file:
    // Booleans as "on"/"off".  The caller owns the result (not temporary).
    static String* textOf(const Object* value);
    bool fileEqualsDefault() const;

    String name;
    Object* defaultValue;
    Object* editorValue;
    Object* fileValue;
    Object* activeValue;
    String editorMessage;
    int line = -1;  // file line that set the item in the current read; -1 = none

private:
    ConfigItem(const char* name, Type type);
    static void copyValue(Object* to, const Object* from);
    static void parseInto(Object* to, Type type, const char* text);

    Type type;
    ConfigStableText activeText_;
};

#endif
