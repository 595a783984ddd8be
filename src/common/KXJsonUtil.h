#pragma once

#include <cstdint>
#include <string>

#include <json/json.h>

// Typed access to jsoncpp values that never throws on outside data. A null value is
// "nothing": getters give their default, setters do nothing and give false, so callers
// create objects and arrays explicitly (JsonResetValue) before filling them. Keys and
// strings are UTF-8. The argument order is part of the interface: string getters take
// the key first, number getters and setters the number first.

// Replaces the value by an empty value of the type.
void JsonResetValue(Json::Value& value, Json::ValueType type);
// The parsed text; null when the text does not parse.
Json::Value JsonFromString(const std::string& text);
// Parses the text into the value (Json::Reader); true on success.
bool JsonParseString(Json::Value& value, const std::string& text);
// Parses the whole file; false for an empty name, a file that cannot be opened or an
// empty file. The name goes to the file stream as it is.
bool JsonParseFile(Json::Value& value, const std::string& fileName);
// Compact text (Json::FastWriter): one line and a line feed.
std::string JsonToString(const Json::Value& value);

// A member of an object. A missing member, a null member or one of a type that does not
// convert to the getter's type (jsoncpp's conversions: a number or a bool reads as text,
// a bool or an integral number in range as a number) gives the default.
std::string JsonGetString(const Json::Value& value, const std::string& key, const std::string& defaultValue);
int JsonGetInt(const Json::Value& value, int defaultValue, const std::string& key);
int64_t JsonGetInt64(const Json::Value& value, int64_t defaultValue, const std::string& key);
// A copy of the member; null when the value is not an object, the key is empty or the
// member is missing.
Json::Value JsonGetObject(const Json::Value& value, const std::string& key);
// A copy of the element when the value is an array and 0 <= index < size; else null.
Json::Value JsonGetArrayItem(const Json::Value& value, int index);
// The element as text; empty when it is missing or is not text-like.
std::string JsonGetArrayItemString(const Json::Value& value, int index);

// Set a member of an object (a value of another type is left alone); true when set.
bool JsonSetString(Json::Value& value, const std::string& key, const std::string& text);
bool JsonSetInt(Json::Value& value, int number, const std::string& key);
bool JsonSetInt64(Json::Value& value, int64_t number, const std::string& key);
bool JsonSetValue(Json::Value& value, const std::string& key, const Json::Value& member);

// Inserts into an array (else false): index -1 or at or past the end appends; otherwise
// the element goes to index and the later ones move up by one.
bool JsonArrayInsert(Json::Value& value, int index, const Json::Value& element);
