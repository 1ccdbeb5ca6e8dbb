import { useRouter } from "@tanstack/react-router";
import { APP_NAME } from "@velmora/shared";
import { Button, LanguageSwitch, Logo, PageHeader, Screen, useI18n, VStack } from "@velmora/ui";

/** The signed-out start screen: the way to sign in or create an account. */
export function Welcome() {
  const { tr } = useI18n();
  const router = useRouter();
  return (
    <Screen panel>
      <LanguageSwitch />
      <Logo size={64} />
      <PageHeader title={tr("Welcome to {app}", { app: APP_NAME })} subtitle={tr("Every family in the loop. Every student’s privacy protected.")} />
      <VStack gap="sm">
        <Button size="lg" fullWidth label={tr("Sign in")} onPress={() => void router.navigate({ href: "/sign-in" })} />
        <Button size="lg" variant="secondary" fullWidth label={tr("Create an account")} onPress={() => void router.navigate({ href: "/sign-up" })} />
      </VStack>
    </Screen>
  );
}
