#pragma once

#include "domain/json.h"

#include <QTest>

// Compares two Json values as values (member order aside) and shows both as text when they differ.
#define VORN_COMPARE_JSON(actual, expected)                                                                            \
    do                                                                                                                 \
    {                                                                                                                  \
        const ::vorn::Json vorn_actual_json = (actual);                                                                \
        const ::vorn::Json vorn_expected_json = (expected);                                                            \
        QVERIFY2(nlohmann::json(vorn_actual_json) == nlohmann::json(vorn_expected_json),                               \
                 (vorn_actual_json.dump() + " != " + vorn_expected_json.dump()).c_str());                              \
    } while (false)
