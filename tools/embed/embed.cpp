// zorv-embed: writes the C++ source of the zorv_embedded library.
//
//   zorv-embed --output FILE
//              --asset KEY MIME FILE ...      a page file, stored brotli-compressed under KEY
//              --script-hash KEY              the asset whose CSP hash source is kept beside the table
//              --app FILE                     the application configuration
//              --capability FILE ...          capability files
//              --permissions FILE ...         permission files
//              --icon FILE ...                a PNG image of the windows' icon, stored as it is
//
// The configuration files are parsed here, so a malformed one fails the build rather than the start.
#include "base/base64.h"
#include "base/sha256.h"

#include <brotli/encode.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct AssetInput {
    std::string key;
    std::string mime_type;
    std::string file;
};

struct Options {
    std::string output;
    std::vector<AssetInput> assets;
    std::string script_hash_key;
    std::string app;
    std::vector<std::string> capabilities;
    std::vector<std::string> permissions;
    std::vector<std::string> icons;
};

bool fail(std::string const& message)
{
    std::fprintf(stderr, "zorv-embed: %s\n", message.c_str());
    return false;
}

std::optional<Options> parse_options(int argc, char** argv)
{
    Options options;
    std::vector<std::string_view> args(argv + 1, argv + argc);
    auto needs = [&](std::size_t index, std::size_t count) {
        if (index + count < args.size())
            return true;
        fail("missing value after " + std::string(args[index]));
        return false;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        auto arg = args[i];
        if (arg == "--asset") {
            if (!needs(i, 3))
                return {};
            options.assets.push_back({ std::string(args[i + 1]), std::string(args[i + 2]), std::string(args[i + 3]) });
            i += 3;
            continue;
        }
        if (!needs(i, 1))
            return {};
        std::string value(args[++i]);
        if (arg == "--output")
            options.output = value;
        else if (arg == "--script-hash")
            options.script_hash_key = value;
        else if (arg == "--app")
            options.app = value;
        else if (arg == "--capability")
            options.capabilities.push_back(value);
        else if (arg == "--permissions")
            options.permissions.push_back(value);
        else if (arg == "--icon")
            options.icons.push_back(value);
        else {
            fail("unknown option " + std::string(arg));
            return {};
        }
    }
    if (options.output.empty() || options.assets.empty() || options.script_hash_key.empty() || options.app.empty() ||
        options.icons.empty()) {
        fail("--output, --asset, --script-hash, --app and --icon are required");
        return {};
    }
    return options;
}

std::optional<std::string> read_file(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail("cannot read " + path);
        return {};
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<nlohmann::json> read_json(std::string const& path)
{
    auto text = read_file(path);
    if (!text)
        return {};
    auto value = nlohmann::json::parse(*text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        fail(path + " is not a JSON object");
        return {};
    }
    return value;
}

std::optional<std::vector<unsigned char>> compress(std::string const& bytes)
{
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(bytes.size()));
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, bytes.size(),
            reinterpret_cast<uint8_t const*>(bytes.data()), &size, out.data()))
        return {};
    out.resize(size);
    return out;
}

// CSP3 hash source: "'sha256-" + standard base64 of the digest + "'".
std::string hash_source(std::string const& bytes)
{
    return "'sha256-" + zorv::base64_encode(zorv::sha256(bytes)) + "'";
}

// Emits bytes as a brace list of numbers; no escaping question can arise.
void write_bytes(std::ostream& out, std::string_view name, void const* data, std::size_t size)
{
    auto const* bytes = static_cast<unsigned char const*>(data);
    out << "constexpr unsigned char " << name << "[] = {";
    for (std::size_t i = 0; i < size; ++i) {
        if (i % 24 == 0)
            out << "\n   ";
        out << ' ' << static_cast<unsigned>(bytes[i]) << ',';
    }
    out << "\n};\n\n";
}

// Keys, MIME types and the hash are plain ASCII without quotes or backslashes; refuse anything else.
std::optional<std::string> literal(std::string_view text)
{
    for (char c : text) {
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
            fail("unexpected character in \"" + std::string(text) + "\"");
            return {};
        }
    }
    return "\"" + std::string(text) + "\"";
}

bool run(Options const& options)
{
    std::ostringstream out;
    out << "// Generated by zorv-embed. Do not edit.\n"
           "#include \"zorv/embedded.h\"\n\n"
           "namespace zorv::embedded {\n\nnamespace {\n\n";

    std::optional<std::string> script_hash;
    std::ostringstream table;
    for (std::size_t i = 0; i < options.assets.size(); ++i) {
        auto const& asset = options.assets[i];
        auto bytes = read_file(asset.file);
        if (!bytes)
            return false;
        auto compressed = compress(*bytes);
        if (!compressed)
            return fail("cannot compress " + asset.file);
        auto name = "asset_" + std::to_string(i);
        write_bytes(out, name, compressed->data(), compressed->size());
        auto key = literal(asset.key);
        auto mime_type = literal(asset.mime_type);
        if (!key || !mime_type)
            return false;
        table << "    { " << *key << ", " << name << ", " << *mime_type << " },\n";
        if (asset.key == options.script_hash_key)
            script_hash = hash_source(*bytes);
    }
    if (!script_hash)
        return fail("no asset is keyed " + options.script_hash_key);

    auto app = read_json(options.app);
    if (!app)
        return false;
    nlohmann::json configuration = { { "app", *app }, { "capabilities", nlohmann::json::array() },
        { "permissions", nlohmann::json::array() } };
    for (auto const& path : options.capabilities) {
        auto value = read_json(path);
        if (!value)
            return false;
        configuration["capabilities"].push_back(*value);
    }
    for (auto const& path : options.permissions) {
        auto value = read_json(path);
        if (!value)
            return false;
        configuration["permissions"].push_back(*value);
    }
    auto configuration_text = configuration.dump();
    write_bytes(out, "configuration_text", configuration_text.data(), configuration_text.size());

    std::ostringstream icon_table;
    for (std::size_t i = 0; i < options.icons.size(); ++i) {
        auto bytes = read_file(options.icons[i]);
        if (!bytes)
            return false;
        if (!bytes->starts_with("\x89PNG\r\n\x1a\n"))
            return fail(options.icons[i] + " is not a PNG file");
        auto name = "icon_" + std::to_string(i);
        write_bytes(out, name, bytes->data(), bytes->size());
        icon_table << "    std::span<unsigned char const>(" << name << "),\n";
    }

    out << "constexpr Asset asset_table[] = {\n" << table.str() << "};\n\n";
    out << "constexpr std::span<unsigned char const> icon_table[] = {\n" << icon_table.str() << "};\n\n} // namespace\n\n";
    out << "std::span<Asset const> assets() { return asset_table; }\n\n";
    out << "std::span<std::span<unsigned char const> const> window_icons() { return icon_table; }\n\n";
    out << "std::string_view control_script_hash() { return " << *literal(*script_hash) << "; }\n\n";
    out << "std::string_view configuration()\n{\n"
           "    return { reinterpret_cast<char const*>(configuration_text), sizeof configuration_text };\n}\n\n";
    out << "} // namespace zorv::embedded\n";

    std::ofstream file(options.output, std::ios::binary | std::ios::trunc);
    file << out.str();
    file.close();
    if (!file)
        return fail("cannot write " + options.output);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    auto options = parse_options(argc, argv);
    if (!options)
        return 2;
    return run(*options) ? 0 : 1;
}
