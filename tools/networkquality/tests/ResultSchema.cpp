/*
 * Checks a parsed result object against the decoding rules. decodeErrors checks the three required
 * keys, then runs each optional key through a lambda that pairs it with a type test and an error
 * wording, and collects one line per violation. missingIssueKeys separately lists every expected
 * key that is absent or null.
 */
#include "ResultSchema.h"

namespace nqtest {

std::vector<std::string> decodeErrors(const nlohmann::json& value) {
    std::vector<std::string> errors;
    if (!value.is_object()) {
        errors.push_back("not a JSON object");
        return errors;
    }
    // is_number() is true for integers and fractions alike (integers are accepted where a
    // floating-point number is expected) and false for booleans, text and null.
    for (const char* key : {"dl_throughput", "ul_throughput", "responsiveness"}) {
        const auto it = value.find(key);
        // A null required key counts as missing, not as a wrong type, so "dl_throughput": null
        // gives only the missing-or-null line.
        if (it == value.end() || it->is_null()) {
            errors.push_back(std::string("required key \"") + key + "\" missing or null");
        } else if (!it->is_number()) {
            errors.push_back(std::string("\"") + key + "\" is not a number");
        }
    }
    auto optional = [&](const char* key, auto&& isType, const char* type) {
        const auto it = value.find(key);
        // Absent and null optional keys pass; only a present value of the wrong type is reported,
        // e.g. "dl_flows": 2.5 fails is_number_integer and gives "\"dl_flows\" is not an integer".
        if (it != value.end() && !it->is_null() && !isType(*it)) {
            errors.push_back(std::string("\"") + key + "\" is not " + type);
        }
    };
    const auto isInteger = [](const nlohmann::json& v) { return v.is_number_integer(); };
    const auto isNumber = [](const nlohmann::json& v) { return v.is_number(); };
    const auto isText = [](const nlohmann::json& v) { return v.is_string(); };
    // An empty array passes, since the loop finds no element to reject.
    const auto isNumberList = [](const nlohmann::json& v) {
        if (!v.is_array()) {
            return false;
        }
        for (const auto& element : v) {
            if (!element.is_number()) {
                return false;
            }
        }
        return true;
    };
    optional("dl_flows", isInteger, "an integer");
    optional("ul_flows", isInteger, "an integer");
    optional("interface_name", isText, "text");
    optional("base_rtt", isNumber, "a number");
    optional("lud_foreign_h2_req_resp", isNumberList, "a list of numbers");
    optional("lud_foreign_dl_h2_req_resp", isNumberList, "a list of numbers");
    optional("lud_foreign_ul_h2_req_resp", isNumberList, "a list of numbers");
    return errors;
}

std::vector<std::string> missingIssueKeys(const nlohmann::json& value) {
    std::vector<std::string> missing;
    for (const char* key : {"dl_throughput", "ul_throughput", "responsiveness", "base_rtt", "dl_flows",
                            "ul_flows", "interface_name", "lud_foreign_h2_req_resp",
                            "lud_foreign_dl_h2_req_resp", "lud_foreign_ul_h2_req_resp"}) {
        // A non-object input lists all ten keys as missing, where decodeErrors gives a single line
        // for it.
        if (!value.is_object() || !value.contains(key) || value.at(key).is_null()) {
            missing.emplace_back(key);
        }
    }
    return missing;
}

} // namespace nqtest
