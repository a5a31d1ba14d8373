/*
 * Keeps one setting in four separate objects and moves its value from one to the next. Text from a
 * file or from the editor is parsed into fileValue or editorValue, and activate() then copies
 * fileValue into activeValue, which the getters read. The type given at construction decides the
 * class of all four objects, and the casts throughout rely on it. String items also publish their
 * active text through activeText_, which has to be set whenever activeValue changes.
 */
#include "config/ConfigItem.h"

#include <cstring>

#include "core/Boolean.h"
#include "core/Exception.h"
#include "core/Integer.h"

namespace {

// The default branch serves stringType. The caller owns the new object.
Object* newValue(ConfigItem::Type type) {
    switch (type) {
    case ConfigItem::booleanType: return new Boolean(false);
    case ConfigItem::integerType: return new Integer(0);
    default: return new String("");
    }
}

}  // namespace

// The slots are built from the parameter itemType and not from the member type, which is declared
// after them and so is not yet initialised at that point. The factories below put in the real
// value.
ConfigItem::ConfigItem(const char* itemName, Type itemType)
    : name(itemName),
      defaultValue(newValue(itemType)),
      editorValue(newValue(itemType)),
      fileValue(newValue(itemType)),
      activeValue(newValue(itemType)),
      editorMessage(""),
      type(itemType) {}

ConfigItem::~ConfigItem() {
    delete defaultValue;
    delete editorValue;
    delete fileValue;
    delete activeValue;
}

// All four slots get the value, so the item can be read before any file has been.
ConfigItem* ConfigItem::newBoolean(const char* name, bool value) {
    ConfigItem* item = new ConfigItem(name, booleanType);
    for (Object* slot : {item->defaultValue, item->editorValue, item->fileValue, item->activeValue})
        static_cast<Boolean*>(slot)->value = value;
    return item;
}

ConfigItem* ConfigItem::newInteger(const char* name, int value) {
    ConfigItem* item = new ConfigItem(name, integerType);
    for (Object* slot : {item->defaultValue, item->editorValue, item->fileValue, item->activeValue})
        static_cast<Integer*>(slot)->value = value;
    return item;
}

ConfigItem* ConfigItem::newString(const char* name, const char* value) {
    ConfigItem* item = new ConfigItem(name, stringType);
    for (Object* slot : {item->defaultValue, item->editorValue, item->fileValue, item->activeValue})
        static_cast<String*>(slot)->assign(value);
    // activate() has not run yet, so the published text is set here as well; otherwise
    // activeText() would not match activeValue.
    item->activeText_.set(value);
    return item;
}

// The class of the source picks the branch, and the target must be of the same class. This holds
// between slots of one item.
void ConfigItem::copyValue(Object* to, const Object* from) {
    if (from->instanceOf("Boolean"))
        static_cast<Boolean*>(to)->value = static_cast<const Boolean*>(from)->value;
    else if (from->instanceOf("Integer"))
        static_cast<Integer*>(to)->value = static_cast<const Integer*>(from)->value;
    else
        static_cast<String*>(to)->assign(*static_cast<const String*>(from));
}

void ConfigItem::parseInto(Object* to, Type type, const char* text) {
    switch (type) {
    case booleanType: static_cast<Boolean*>(to)->value = Boolean::parse(text); break;
    case integerType: static_cast<Integer*>(to)->value = Integer::parse(text); break;
    default: static_cast<String*>(to)->assign(text); break;
    }
}

void ConfigItem::setFileFromText(const char* text) { parseInto(fileValue, type, text); }

void ConfigItem::setEditorFromText(const char* text) { parseInto(editorValue, type, text); }

void ConfigItem::copyFileToEditor() { copyValue(editorValue, fileValue); }

void ConfigItem::copyEditorToFile() {
    if (name.equals("password")) return;
    copyValue(fileValue, editorValue);
}

void ConfigItem::activate() {
    copyValue(activeValue, fileValue);
    // Other threads read the text through activeText(), so it must follow each change of the
    // active value.
    if (type == stringType) activeText_.set(static_cast<String*>(activeValue)->cString());
}

// The type is not checked; the caller must know that this is a Boolean item. activeInt() has the
// same condition for integers.
bool ConfigItem::activeBoolean() const { return static_cast<const Boolean*>(activeValue)->value; }

int ConfigItem::activeInt() const { return static_cast<const Integer*>(activeValue)->value; }

String* ConfigItem::textOf(const Object* value) {
    if (value->instanceOf("Boolean"))
        return new String(static_cast<const Boolean*>(value)->value ? "on" : "off");
    return value->toString();
}

// rewriteFile() uses this to avoid adding lines for settings that still have their default.
bool ConfigItem::fileEqualsDefault() const {
    switch (type) {
    case booleanType:
        return static_cast<const Boolean*>(fileValue)->value ==
               static_cast<const Boolean*>(defaultValue)->value;
    case integerType:
        return static_cast<const Integer*>(fileValue)->value ==
               static_cast<const Integer*>(defaultValue)->value;
    default:
        return strcmp(static_cast<const String*>(fileValue)->cString(),
                      static_cast<const String*>(defaultValue)->cString()) == 0;
    }
}
