#pragma once

#include "domain/json.h"

#include <QTest>

// Json converts to too many types for QCOMPARE to pick an overload: these compare two values and show
// both as text when they differ.
namespace vorn::test
{
// As values: member order aside.
inline bool same_json_values(const Json &actual, const Json &expected)
{
    return nlohmann::json(actual) == nlohmann::json(expected);
}

// Members in the same order as well, where the order is what a file or a page really holds.
inline bool same_json_in_order(const Json &actual, const Json &expected) { return actual == expected; }

// A JSON value as a cell of a Qt Test data table. Json itself cannot be one on Windows: Qt looks for
// a debug stream operator of each cell type, and there Json's implicit conversions meet the operator
// for Windows' MSG, a type the compiler cannot complete.
struct JsonCell
{
    Json json;
};
} // namespace vorn::test

Q_DECLARE_METATYPE(vorn::test::JsonCell)

#define VORN_COMPARE_JSON_BY(actual, expected, same)                                                                   \
    do                                                                                                                 \
    {                                                                                                                  \
        const ::vorn::Json vorn_actual_json = (actual);                                                                \
        const ::vorn::Json vorn_expected_json = (expected);                                                            \
        QVERIFY2(same(vorn_actual_json, vorn_expected_json),                                                           \
                 (vorn_actual_json.dump() + " != " + vorn_expected_json.dump()).c_str());                              \
    } while (false)

#define VORN_COMPARE_JSON(actual, expected) VORN_COMPARE_JSON_BY(actual, expected, ::vorn::test::same_json_values)
#define VORN_COMPARE_JSON_ORDERED(actual, expected)                                                                    \
    VORN_COMPARE_JSON_BY(actual, expected, ::vorn::test::same_json_in_order)
