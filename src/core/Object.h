#ifndef TARVEX_CORE_OBJECT_H
#define TARVEX_CORE_OBJECT_H

class String;

// Root of the value classes.  Code holding an Object* whose class varies (a
// configuration value) asks instanceOf("Boolean"), then instanceOf("Integer"),
// and treats anything else as a String.
class Object {
public:
    virtual ~Object() = default;

    // True for the object's own class name and for "Object"; case-sensitive.
    virtual bool instanceOf(const char* className) const = 0;

    // A new heap String (not temporary) holding the value as text; the caller
    // owns it.
    virtual String* toString() const = 0;
};

#endif
