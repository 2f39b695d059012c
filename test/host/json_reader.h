/*
 * Parses by recursive descent: value() chooses by the next character and fills the node it was
 * given, calling string() for text and itself for nested values, while _p moves forward through
 * the text. A failure leaves the tree partly filled, so the result counts only when parse()
 * returned true. A lookup that finds nothing gives a Null node, so chained lookups need no checks
 * between them.
 */
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

// Just enough JSON to read what the tools print with --json: a strict reader, so a test also
// shows that the output is well-formed.

namespace Host {

struct Json
{
  enum Kind
  {
    Null,
    Bool,
    Number,
    String,
    Array,
    Object
  } kind
      = Null;
  bool b = false;
  uint64_t n = 0;
  std::string s;
  std::vector<Json> items;
  // A vector keeps the members in the order of the text, duplicates included; a lookup by key
  // returns the first match.
  std::vector<std::pair<std::string, Json>> members;

  Json const &operator[](std::string const &key) const
  {
    static Json const none;
    for (auto const &m : members)
      if (m.first == key)
        return m.second;
    return none;
  }
  Json const &operator[](size_t i) const
  {
    static Json const none;
    return i < items.size() ? items[i] : none;
  }
};

class Json_parser
{
public:
  // Keeps a reference, so the text must outlive the parser.
  explicit Json_parser(std::string const &t) : _t(t) {}

  // False when the text is not one well-formed JSON value.
  bool parse(Json *v)
  {
    bool good = value(v);
    blanks();
    // Anything left after the value fails the parse: "1 2" stops at the 2.
    return good && _p == _t.size();
  }

private:
  void blanks()
  {
    while (_p < _t.size() && strchr(" \t\r\n", _t[_p]))
      ++_p;
  }
  bool eat(char c)
  {
    blanks();
    return _p < _t.size() && _t[_p] == c ? (++_p, true) : false;
  }
  bool word(char const *w)
  {
    size_t n = strlen(w);
    return _t.compare(_p, n, w) == 0 ? (_p += n, true) : false;
  }
  bool string(std::string *s)
  {
    if (!eat('"'))
      return false;
    while (_p < _t.size() && _t[_p] != '"')
      {
        char c = _t[_p++];
        // Tests the raw character before escapes are decoded, so a line break must be written as
        // \n in the text.
        if (static_cast<unsigned char>(c) < 0x20)
          return false;
        if (c == '\\')
          {
            if (_p >= _t.size())
              return false;
            char e = _t[_p++];
            if (e == 'u')
              {
                if (_p + 4 > _t.size())
                  return false;
                c = char(strtoul(_t.substr(_p, 4).c_str(), nullptr, 16));
                _p += 4;
              }
            else if (strchr("\"\\/", e))
              c = e;
            else if (strchr("nrtbf", e))
              c = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e == 'b' ? '\b' : '\f';
            else
              return false;
          }
        *s += c;
      }
    return _p < _t.size() && _t[_p++] == '"';
  }
  bool value(Json *v)
  {
    blanks();
    if (_p >= _t.size())
      return false;
    char c = _t[_p];
    if (c == '{' || c == '[')
      {
        bool const object = c == '{';
        v->kind = object ? Json::Object : Json::Array;
        ++_p;
        // The empty container is accepted here, before the loop. "[1,]" fails, since a value must
        // follow the comma.
        if (eat(object ? '}' : ']'))
          return true;
        do
          {
            if (object)
              {
                // The pointer into the new element stays good during the recursion, which adds
                // only to vectors inside that element.
                v->members.emplace_back();
                if (!string(&v->members.back().first) || !eat(':')
                    || !value(&v->members.back().second))
                  return false;
              }
            else
              {
                v->items.emplace_back();
                if (!value(&v->items.back()))
                  return false;
              }
        } while (eat(','));
        return eat(object ? '}' : ']');
      }
    if (c == '"')
      return v->kind = Json::String, string(&v->s);
    // Both words end in 'e'; the letter before it is 'u' in "true" and 's' in "false".
    if (word("true") || word("false"))
      return v->kind = Json::Bool, v->b = _t[_p - 1] == 'e' && _t[_p - 2] == 'u', true;
    if (word("null"))
      return true;
    // Numbers are unsigned integers: "-1" is refused here, and "1.5" stops at the point, which the
    // caller then rejects.
    if (c < '0' || c > '9')
      return false;
    v->kind = Json::Number;
    while (_p < _t.size() && _t[_p] >= '0' && _t[_p] <= '9')
      v->n = v->n * 10 + uint64_t(_t[_p++] - '0');
    return true;
  }

  std::string const &_t;
  size_t _p = 0;
};

} // namespace Host
