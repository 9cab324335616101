#pragma once

#include "domain/json.h"

#include <QTest>

// Json converts to too many types for QCOMPARE to pick an overload: these compare two values and show
// both as text when they differ.

// As values: member order aside.
#define VORN_COMPARE_JSON(actual, expected)                                                                            \
    do                                                                                                                 \
    {                                                                                                                  \
        const ::vorn::Json vorn_actual_json = (actual);                                                                \
        const ::vorn::Json vorn_expected_json = (expected);                                                            \
        QVERIFY2(nlohmann::json(vorn_actual_json) == nlohmann::json(vorn_expected_json),                               \
                 (vorn_actual_json.dump() + " != " + vorn_expected_json.dump()).c_str());                              \
    } while (false)

// Members in the same order as well, where the order is what a file or a page really holds.
#define VORN_COMPARE_JSON_ORDERED(actual, expected)                                                                    \
    do                                                                                                                 \
    {                                                                                                                  \
        const ::vorn::Json vorn_actual_json = (actual);                                                                \
        const ::vorn::Json vorn_expected_json = (expected);                                                            \
        QVERIFY2(vorn_actual_json == vorn_expected_json,                                                               \
                 (vorn_actual_json.dump() + " != " + vorn_expected_json.dump()).c_str());                              \
    } while (false)
