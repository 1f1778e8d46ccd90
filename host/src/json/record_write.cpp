// The record writers: a declared record, or a list of them, as compact text or in the state file's layout.
#include <charconv>

#include "json/escape.hpp"
#include "json/record.hpp"

namespace orvanel::json::detail {
namespace {

// The compact layout writes nothing here; the other layouts start a new line indented by two
// spaces per level, so level 0 gives a bare line break.
void indent(std::string& out, Layout layout, int level) {
  if (layout == Layout::compact) return;
  out += '\n';
  out.append(static_cast<std::size_t>(level) * 2, ' ');
}

// An empty array is "[]" in every layout. Otherwise each element sits on its own line one level
// in, and the closing bracket returns to the array's level; in the file layout at level 0, two
// strings give "[\n  \"a\",\n  \"b\"\n]".
template <class Element>
void write_array(std::string& out, std::size_t count, Layout layout, int level, Element&& element) {
  out += '[';
  if (count == 0) {
    out += ']';
    return;
  }
  for (std::size_t k = 0; k < count; ++k) {
    if (k != 0) out += ',';
    indent(out, layout, level + 1);
    element(k);
  }
  indent(out, layout, level);
  out += ']';
}

void write_record(const RecordCore& rc, const void* object, Layout layout, int level, std::string& out);

void write_field(const Field& f, const void* object, Layout layout, int level, std::string& out) {
  // The member accessor takes a non-const pointer; here the member is only read.
  const void* m = f.member(const_cast<void*>(object));
  switch (f.kind) {
    case Kind::text:
      // Only Layout::file blanks a kept-out member; file_keeping and compact write its value. Only
      // text members look at the flag.
      if (f.kept_out_of_file && layout == Layout::file) {
        out += "\"\"";
      } else {
        append_json_string(out, *static_cast<const std::string*>(m));
      }
      return;
    case Kind::boolean:
      out += *static_cast<const bool*>(m) ? "true" : "false";
      return;
    case Kind::u64: {
      char buf[24];
      auto res = std::to_chars(buf, buf + sizeof buf, *static_cast<const std::uint64_t*>(m));
      out.append(buf, res.ptr);
      return;
    }
    case Kind::text_list: {
      const auto& list = *static_cast<const std::vector<std::string>*>(m);
      write_array(out, list.size(), layout, level, [&](std::size_t k) { append_json_string(out, list[k]); });
      return;
    }
    case Kind::record:
      write_record(*f.nested, m, layout, level, out);
      return;
    case Kind::record_list:
      // Each nested record is passed level + 1 because write_array puts its elements one level
      // deeper than the member.
      write_array(out, f.list.size(m), layout, level,
                  [&](std::size_t k) { write_record(*f.nested, f.list.at(m, k), layout, level + 1, out); });
      return;
  }
}

// Members are written in declared order, and each value is passed level + 1 so its own brackets
// line up with its key. A record with no members gives "{" followed by the closing indent, which
// is "{\n}" in the file layout.
void write_record(const RecordCore& rc, const void* object, Layout layout, int level, std::string& out) {
  out += '{';
  for (std::size_t k = 0; k < rc.fields.size(); ++k) {
    if (k != 0) out += ',';
    indent(out, layout, level + 1);
    append_json_string(out, rc.fields[k].key);
    out += layout == Layout::compact ? ":" : ": ";
    write_field(rc.fields[k], object, layout, level + 1, out);
  }
  indent(out, layout, level);
  out += '}';
}

}  // namespace

void write(const RecordCore& record, const void* object, Layout layout, std::string& out) {
  write_record(record, object, layout, 0, out);
}

void write_list(const RecordCore& record, const void* list, const ListOps& ops, Layout layout, std::string& out) {
  // The records start at level 1 because each one sits one level inside the list's brackets.
  write_array(out, ops.size(list), layout, 0, [&](std::size_t k) { write_record(record, ops.at(list, k), layout, 1, out); });
}

}  // namespace orvanel::json::detail
