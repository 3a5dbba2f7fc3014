// @vitest-environment node
// The account service of the local backend answers as the auth library does.
import { afterAll, beforeAll, test } from "vitest";
import { checkAccountService } from "./accountservice";
import { localBackend } from "./localbackend";

const backend = localBackend();
beforeAll(backend.start);
afterAll(backend.stop);

test.skipIf(!backend.available)("the local account service", async () => {
  await checkAccountService(backend.base());
});
