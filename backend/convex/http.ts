import { httpRouter } from "convex/server";
import { internal } from "./_generated/api";
import { httpAction } from "./_generated/server";
import { authComponent, createAuth } from "./auth";
import { rules } from "./rules";
import { tokenHash } from "./users";

const http = httpRouter();

// api/auth/…: sign-up/email, sign-in/username, convex/token, sign-out (and the library's
// other routes, among them the keys the engine checks identity tokens with).
authComponent.registerRoutes(http, createAuth);

function failure(status: number, code: string, message: string) {
  return new Response(JSON.stringify({ code, message }), {
    status,
    headers: { "content-type": "application/json" },
  });
}

const uploadPrefix = "/api/storage/upload/";

// The address `users:photoUploadUrl` hands out: a POST of at most 5 MB stores the photo
// and uses the address up; a refused upload can be retried.
http.route({
  pathPrefix: uploadPrefix,
  method: "POST",
  handler: httpAction(async (ctx, request) => {
    const token = new URL(request.url).pathname.slice(uploadPrefix.length);
    const hash = await tokenHash(token);
    if (!token || !(await ctx.runQuery(internal.users.uploadIsOpen, { tokenHash: hash })))
      return failure(404, "NOT_FOUND", "unknown or used upload address");
    const declared = Number(request.headers.get("content-length") ?? "0");
    if (declared > rules.maxPhotoBytes)
      return failure(413, "PAYLOAD_TOO_LARGE", "photos are limited to 5 MB");
    const bytes = await request.arrayBuffer();
    if (bytes.byteLength > rules.maxPhotoBytes)
      return failure(413, "PAYLOAD_TOO_LARGE", "photos are limited to 5 MB");
    if (bytes.byteLength === 0) return failure(400, "EMPTY_BODY", "no bytes were posted");
    const type = request.headers.get("content-type") ?? "";
    const storageId = await ctx.storage.store(
      new Blob([bytes], { type: type.startsWith("image/") ? type : "application/octet-stream" }),
    );
    if (!(await ctx.runMutation(internal.users.finishUpload, { tokenHash: hash, storageId }))) {
      await ctx.storage.delete(storageId);
      return failure(404, "NOT_FOUND", "unknown or used upload address");
    }
    return new Response(JSON.stringify({ storageId }), {
      status: 200,
      headers: { "content-type": "application/json" },
    });
  }),
});

export default http;
