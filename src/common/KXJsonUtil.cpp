#include "common/KXJsonUtil.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// The member of an object for a getter, or null when there is none.
const Json::Value* FindMember(const Json::Value& value, const std::string& key)
{
    // The type test comes first because jsoncpp's find fails on arrays and scalars. Unlike
    // operator[] on a mutable value, find adds no member on a miss.
    if (!value.isObject() || key.empty())
        return nullptr;
    const Json::Value* member = value.find(key.data(), key.data() + key.size());
    if (!member || member->isNull())
        return nullptr;
    return member;
}

// Null counts as convertible to text in jsoncpp and would read as an empty string, so it is
// refused separately.
bool ToText(const Json::Value& v, std::string& out)
{
    if (v.isNull() || !v.isConvertibleTo(Json::stringValue))
        return false;
    try {
        out = v.asString();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool ToInt64(const Json::Value& v, int64_t& out)
{
    try {
        if (v.isInt64() || v.isBool()) {
            out = v.asLargestInt();
            return true;
        }
        // A real in range converts by truncation, as jsoncpp does for the other getters.
        if (v.type() == Json::realValue) {
            const double d = v.asDouble();
            // The bounds are -2^63 and 2^63. The upper one is excluded because int64_t ends at
            // 2^63 - 1, which a double cannot hold exactly. 3.9 gives 3, and a NaN fails both
            // comparisons.
            if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
                out = v.asLargestInt();
                return true;
            }
        }
    } catch (const std::exception&) {
    }
    return false;
}

bool CanSet(const Json::Value& value, const std::string& key)
{
    return value.isObject() && !key.empty();
}

} // namespace

void JsonResetValue(Json::Value& value, Json::ValueType type)
{
    value = Json::Value(type);
}

Json::Value JsonFromString(const std::string& text)
{
    Json::Value value;
    // A failed parse may leave the value partly filled, so a fresh null is returned instead.
    if (!JsonParseString(value, text))
        return Json::Value();
    return value;
}

bool JsonParseString(Json::Value& value, const std::string& text)
{
    // The reader throws on nesting past its depth limit.
    try {
        Json::Reader reader;
        return reader.parse(text, value, false);
    } catch (const std::exception&) {
        value = Json::Value();
        return false;
    }
}

bool JsonParseFile(Json::Value& value, const std::string& fileName)
{
    if (fileName.empty())
        return false;
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream read;
    read << in.rdbuf();
    const std::string text = read.str();
    if (text.empty())
        return false;
    return JsonParseString(value, text);
}

std::string JsonToString(const Json::Value& value)
{
    try {
        Json::FastWriter writer;
        return writer.write(value);
    } catch (const std::exception&) {
        return {};
    }
}

std::string JsonGetString(const Json::Value& value, const std::string& key, const std::string& defaultValue)
{
    const Json::Value* member = FindMember(value, key);
    std::string text;
    return member && ToText(*member, text) ? text : defaultValue;
}

int JsonGetInt(const Json::Value& value, int defaultValue, const std::string& key)
{
    const Json::Value* member = FindMember(value, key);
    // asInt truncates a real in range, so 3.9 gives 3, while 2147483648 or the string "12" fails
    // this test and gives the default.
    if (!member || !member->isConvertibleTo(Json::intValue))
        return defaultValue;
    try {
        return member->asInt();
    } catch (const std::exception&) {
        return defaultValue;
    }
}

int64_t JsonGetInt64(const Json::Value& value, int64_t defaultValue, const std::string& key)
{
    const Json::Value* member = FindMember(value, key);
    int64_t number = 0;
    return member && ToInt64(*member, number) ? number : defaultValue;
}

Json::Value JsonGetObject(const Json::Value& value, const std::string& key)
{
    if (!value.isObject() || key.empty())
        return Json::Value();
    const Json::Value* member = value.find(key.data(), key.data() + key.size());
    return member ? *member : Json::Value();
}

Json::Value JsonGetArrayItem(const Json::Value& value, int index)
{
    // The sign is tested before the cast, since -1 would become a huge unsigned index.
    if (!value.isArray() || index < 0 || static_cast<Json::ArrayIndex>(index) >= value.size())
        return Json::Value();
    return value[static_cast<Json::ArrayIndex>(index)];
}

std::string JsonGetArrayItemString(const Json::Value& value, int index)
{
    std::string text;
    return ToText(JsonGetArrayItem(value, index), text) ? text : std::string();
}

bool JsonSetString(Json::Value& value, const std::string& key, const std::string& text)
{
    return JsonSetValue(value, key, Json::Value(text));
}

bool JsonSetInt(Json::Value& value, int number, const std::string& key)
{
    return JsonSetValue(value, key, Json::Value(number));
}

bool JsonSetInt64(Json::Value& value, int64_t number, const std::string& key)
{
    return JsonSetValue(value, key, Json::Value(static_cast<Json::Int64>(number)));
}

bool JsonSetValue(Json::Value& value, const std::string& key, const Json::Value& member)
{
    // operator[] would turn a null value into an object and fail on other types, so the guard must
    // come first. An existing member with the same key is replaced.
    if (!CanSet(value, key))
        return false;
    value[key] = member;
    return true;
}

bool JsonArrayInsert(Json::Value& value, int index, const Json::Value& element)
{
    if (!value.isArray() || index < -1)
        return false;
    const Json::ArrayIndex size = value.size();
    // With three elements, index 1 moves the last two up, while -1, 3 and 7 append without leaving
    // null gaps. -2 was refused above.
    if (index == -1 || static_cast<Json::ArrayIndex>(index) >= size) {
        value.append(element);
        return true;
    }
    return value.insert(static_cast<Json::ArrayIndex>(index), element);
}
