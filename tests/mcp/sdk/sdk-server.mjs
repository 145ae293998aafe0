// A minimal MCP server written with the official TypeScript SDK: McpServer
// over stdio, no tools. bench_mcpprogram sends it the same pings as kivo-mcp.
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";

const server = new McpServer({ name: "sdk-yardstick", version: "1.0.0" });
await server.connect(new StdioServerTransport());
