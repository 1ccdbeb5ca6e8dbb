import { SITE_URL } from "@velmora/api";

/** A page of the product's public web site. */
export const sitePage = (path: "/privacy" | "/terms" | "/contact" | "/district-terms") => SITE_URL + path;
