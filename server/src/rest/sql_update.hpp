#pragma once
// UPDATE and DELETE statements over the rows the request's filters select.
#include <string>
#include <string_view>
#include <vector>

#include "rest/sql_text.hpp"

namespace velmora::rest {

// UPDATE <target> SET c = _r.c, … FROM json_populate_record(NULL::<target>, <row>) AS _r
// [WHERE <where>]; `columns` are the body's keys, checked against the table.
std::string update_sql(std::string_view target, const std::vector<std::string>& columns,
                       std::string row_json, std::string_view where, Params& params);

std::string delete_sql(std::string_view target, std::string_view where);

}  // namespace velmora::rest
