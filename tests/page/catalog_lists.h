#pragma once
// The two catalog lists exactly as the program hands them to the page, made
// by the program's own code from the shipped catalog and language files in
// the built program folder, for a per-user state given as Config.ini text.

#include <cstdint>
#include <string>

namespace lumbra::test {

struct CatalogLists {
    std::string models;  // Fun_GetModelConfig
    std::string agents;  // Fun_GetAgentConfig
};

// A first start: nothing chosen, no keys saved.
inline constexpr char kFreshState[] = "";

// A returning user: the second "doubao" model with a saved endpoint id and
// key, a saved OpenAI key, a custom OpenAI model and the writing template.
inline constexpr char kReturningState[] = R"([Setting]
SelectModelSubId=7
SelectModelId=1
ARK_API_KEY=ark-4c1d9e7a2b6f4e0a9d3c
OPENAI_API_KEY=sk-proj-8f2a61c0d9e34b7a
Agent=writer.7z
[Doubao]
Doubao-Seed-1.6-flash=ep-20250901-flash7k
[Model]
count=1
[Model_0]
sub=0
id=my-finetune
show=my-finetune
suggest=0
config={"id":"my-finetune","name":"my-finetune","api":"openai-completions","reasoning":false,"input":["text"],"cost":{"input":0,"output":0,"cacheRead":0,"cacheWrite":0},"contextWindow":128000,"maxTokens":8192}
)";

CatalogLists MakeCatalogLists(std::uint32_t language_code, const std::string& user_config);

}  // namespace lumbra::test
